// The page: settings as controls and as the command line's words, the
// preview of each track's loop (Web Audio), and the extraction, spread over
// a few workers (worker.js) that each render one track at a time. The
// settings are read by the same parser as the command line's, compiled into
// kelbo_web.js, so the page refuses what the command line refuses, in its words.
'use strict';

const $ = (id) => document.getElementById(id);
const k_frames_per_second = 44100;
const k_bytes_per_frame = 4;
// At most this many workers: each holds the file it is writing in memory
// until it is complete, and the largest is about 300 MB.
const k_max_workers = 4;

let core = null;
let settings = null;  // what kelbo_settings gave for the current settings
let run = null;       // the extraction under way
let folder = null;    // where the browser lets the page write, if the user chose one
let player = null;    // the track being played
let offered = [];     // the files the last run offered: { track, position, name, blob }
let cover = null;     // the cover chosen: { name, bytes } (bytes null: unreadable), or null
let zipAddress = null;  // the blob: address of the last zip of them
// Each chosen File's size as it was when chosen: Chromium may later say 0
// for a file that went away, which would read as an empty archive.
const archiveSizes = new WeakMap();

// The workers' script, made of the page's own: the module, zip.js and
// worker.js's function as one blob:. A worker from a blob: address needs no
// file of its own, so the page works opened from a file:// address too
// (Chromium makes no worker of a file there), and it keeps the page's
// Content-Security-Policy, which allows no connections.
const workerSource = () =>
  [`var createKelbo = (${kelboModuleScript})();\n${kelboZip}\n${kelboSetCover}\n(${kelboWorker})();\n`];
const workerScript = URL.createObjectURL(new Blob(workerSource(), { type: 'text/javascript' }));

function showStatus(lines) {
  $('status').textContent = lines.filter((line) => line !== '').join('\n');
}

function readSettings() {
  return JSON.parse(core.ccall('kelbo_settings', 'string', ['string', 'string', 'number'],
    [$('arguments').value, $('format').value, $('loop-points').checked ? 1 : 0]));
}

// The command line's words for the controls: passes or a length, fade,
// curve, track.
function composeArguments() {
  const length = $('length').value.trim();
  const words = [length !== '' ? `--length=${length}` : String($('passes').value || 2)];
  $('passes').disabled = length !== '';
  const mode = $('fade-mode').value;
  if (mode !== 'none') {
    words.push((mode === 'tail' ? 'f' : 'F') + $('fade-seconds').value, 'p' + $('fade-curve').value);
  }
  if ($('track').value !== '0') words.push('T' + $('track').value);
  return words.join(' ');
}

// The controls for settings that the words gave.
function showOptions(options, format) {
  $('passes').value = options.repeat;
  // A length the words gave, in seconds (the frames it was read to).
  $('length').value = options.length === null ? '' : String(+(options.length / 44100).toFixed(6));
  $('passes').disabled = options.length !== null;
  $('fade-mode').value = options.fade === 0 ? 'none' : options.fade > 0 ? 'tail' : 'extension';
  if (options.fade !== 0) $('fade-seconds').value = Math.abs(options.fade);
  $('fade-curve').value = options.pattern;
  const single = options.first_track !== 0 && options.first_track === options.last_track;
  if (single) $('track').value = options.first_track;
  if (options.first_track === 0 && options.last_track === 7) $('track').value = '0';
  $('format').value = format;
  $('loop-points').checked = options.loop_points;
}

function settingsChanged(fromWords) {
  settings = readSettings();
  if (settings.error !== '') {
    showStatus([settings.error]);
    return;
  }
  if (fromWords) showOptions(settings.options, settings.format);
  if (!run) showStatus([settings.summary, ...settings.notes]);
  showTracks();
}

// One row per selected track: its name, length and loop, the play button
// and the position bar with the loop point marked.
function showTracks() {
  stopPlaying();
  const list = $('tracks');
  list.replaceChildren();
  for (const track of settings.tracks) {
    const item = document.createElement('li');
    item.dataset.track = track.track;
    const line = document.createElement('div');
    line.className = 'track-line';
    const name = document.createElement('span');
    const seconds = (track.total_frames / k_frames_per_second).toFixed(1);
    name.textContent = `${track.name}: ${seconds} s, the loop from ` +
      `${(track.intro_frames / k_frames_per_second).toFixed(3)} s`;
    const play = document.createElement('button');
    play.type = 'button';
    play.className = 'play';
    play.dataset.track = track.track;
    play.textContent = 'Play';
    play.setAttribute('aria-pressed', 'false');
    play.setAttribute('aria-label', `Play track ${track.track}: the intro, then the loop without end`);
    play.addEventListener('click', () => togglePlaying(track, play, bar));
    line.append(play, name);
    const bar = document.createElement('div');
    bar.className = 'bar';
    bar.setAttribute('role', 'img');
    const loopShare = track.intro_frames / (track.intro_frames + track.loop_frames);
    bar.setAttribute('aria-label', `Position; the loop starts ${Math.round(loopShare * 100)}% in`);
    const played = document.createElement('div');
    played.className = 'played';
    const mark = document.createElement('div');
    mark.className = 'loop-mark';
    mark.style.left = `${loopShare * 100}%`;
    const label = document.createElement('span');
    label.className = 'loop-label';
    label.style.left = `${loopShare * 100}%`;
    label.textContent = 'loop';
    bar.append(played, mark, label);
    const space = document.createElement('div');
    space.className = 'bar-space';
    item.append(line, bar, space);
    list.append(item);
  }
}

function stopPlaying() {
  if (!player) return;
  player.source.stop();
  player.context.close();
  cancelAnimationFrame(player.frame);
  player.button.textContent = 'Play';
  player.button.setAttribute('aria-pressed', 'false');
  player = null;
}

// Plays the intro and then the loop body without end: one buffer of
// [offset, end) of the archive, looping from the plan's loop start frame to
// its end frame, in a context at the archive's own rate so that a frame of
// the buffer is a frame of the output.
async function togglePlaying(track, button, bar) {
  const wasThis = player && player.button === button;
  stopPlaying();
  if (wasThis) return;
  const file = $('archive').files[0];
  if (!file) {
    showStatus(['choose the archive (kelbo.dat) first']);
    return;
  }
  const frameCount = track.intro_frames + track.loop_frames;
  let bytes;
  try {
    bytes = new Uint8Array(await file.slice(track.from_byte, track.to_byte).arrayBuffer());
  } catch (error) {
    showStatus([`cannot read ${file.name}: ${error.message}`]);
    return;
  }
  const context = new AudioContext({ sampleRate: k_frames_per_second });
  const buffer = context.createBuffer(2, frameCount, k_frames_per_second);
  const left = buffer.getChannelData(0);
  const right = buffer.getChannelData(1);
  // What a short archive does not hold stays silent, as in the files.
  const view = new DataView(bytes.buffer, 0, bytes.length - (bytes.length % k_bytes_per_frame));
  for (let frame = 0; frame * k_bytes_per_frame < view.byteLength; ++frame) {
    left[frame] = view.getInt16(frame * 4, true) / 32768;
    right[frame] = view.getInt16(frame * 4 + 2, true) / 32768;
  }
  const source = context.createBufferSource();
  source.buffer = buffer;
  source.loop = true;
  source.loopStart = track.intro_frames / k_frames_per_second;
  source.loopEnd = frameCount / k_frames_per_second;
  source.connect(context.destination);
  source.start();
  const started = context.currentTime;
  button.dataset.loopStartFrame = Math.round(source.loopStart * buffer.sampleRate);
  button.dataset.loopEndFrame = Math.round(source.loopEnd * buffer.sampleRate);
  button.dataset.bufferFrames = buffer.length;
  button.textContent = 'Stop';
  button.setAttribute('aria-pressed', 'true');
  player = { context, source, button, frame: 0 };
  const played = bar.querySelector('.played');
  const draw = () => {
    const elapsed = context.currentTime - started;
    const loopLength = source.loopEnd - source.loopStart;
    const position = elapsed < source.loopEnd
      ? elapsed : source.loopStart + ((elapsed - source.loopStart) % loopLength);
    played.style.width = `${(position / source.loopEnd) * 100}%`;
    if (player && player.source === source) player.frame = requestAnimationFrame(draw);
  };
  draw();
}

// Offers a finished file: a download link in its track's row, and a copy
// in the chosen folder where the browser lets the page write one.
async function offer(file, blob) {
  const name = file.name;
  const item = $('tracks').querySelector(`li[data-track="${file.track}"] .track-line`);
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  link.dataset.track = file.track;
  link.textContent = `Save ${name} (${(blob.size / 1e6).toFixed(1)} MB)`;
  item.append(link);
  offered.push({ position: file.position, name, blob });
  if (folder) {
    const handle = await folder.getFileHandle(name, { create: true });
    // The browser writes a temporary file and gives it the name on close,
    // so the folder holds only complete files, as the command line's does.
    const writable = await handle.createWritable();
    await writable.write(blob);
    await writable.close();
  }
}

function finishRun(cancelled) {
  const done = run;
  run = null;
  for (const worker of done.workers) worker.terminate();
  // Cancel disables itself: the focus it had goes back to Extract.
  const refocus = [$('cancel'), document.body, null].includes(document.activeElement);
  $('extract').disabled = false;
  $('cancel').disabled = true;
  if (refocus) $('extract').focus();
  $('save-all').hidden = offered.length === 0;
  const lines = [done.settings.summary, ...done.settings.notes, ...done.failures];
  done.settings.files.forEach((file, i) => {
    lines.push(done.messages[i] ?? (cancelled && done.failures.length === 0 ? file.interrupted : ''));
  });
  const count = done.settings.files.length;
  lines.push(cancelled ? `cancelled: ${done.written} of ${count} files written`
    : `${done.written} of ${count} files written`);
  showStatus(lines);
  $('progress').value = cancelled ? $('progress').value : 1;
}

// Gives each of `jobs` (messages for a worker) to the next free worker of
// `thisRun`, and `answered(position, data)` each answer: what the worker
// sent, or { failure } where it failed. Resolves once all are answered.
function runJobs(thisRun, jobs, answered) {
  return new Promise((resolve) => {
    let next = 0;
    let pending = 0;
    const give = (worker) => {
      if (run !== thisRun) return;
      if (next >= jobs.length) {
        if (pending === 0) resolve();
        return;
      }
      worker.position = next++;
      ++pending;
      worker.postMessage(jobs[worker.position]);
    };
    const take = async (worker, data) => {
      thisRun.frames.delete(worker);
      await answered(worker.position, data);
      if (run !== thisRun) return;  // cancelled meanwhile
      --pending;
      give(worker);
    };
    for (const worker of thisRun.workers) {
      worker.onmessage = (message) => {
        if (run !== thisRun) return;
        if (message.data.type === 'progress') {
          thisRun.frames.set(worker, message.data.frames);
          showProgress(thisRun);
        } else {
          take(worker, message.data);
        }
      };
      worker.onerror = (error) => {
        if (run !== thisRun) return;
        error.preventDefault();
        take(worker, { failure: error.message || 'the worker failed' });
      };
    }
    for (const worker of thisRun.workers) give(worker);
  });
}

function showProgress(thisRun) {
  let frames = thisRun.framesDone;
  for (const value of thisRun.frames.values()) frames += value;
  $('progress').value = thisRun.totalFrames > 0 ? frames / thisRun.totalFrames : 1;
}

async function startRun(event) {
  event.preventDefault();
  if (run) return;
  const current = readSettings();
  if (current.error !== '') {
    showStatus([current.error]);
    return;
  }
  const archive = $('archive').files[0];
  if (!archive) {
    showStatus(['choose the archive (kelbo.dat) first']);
    return;
  }
  settings = current;
  showTracks();
  offered = [];
  $('save-all').hidden = true;
  if (zipAddress) URL.revokeObjectURL(zipAddress);
  zipAddress = null;
  const files = current.files.map((file, position) => ({ ...file, position }));
  const totalFrames = files.reduce((sum, file) => sum + file.total_frames, 0);
  const thisRun = run = { settings: current, workers: [], messages: [], failures: [], written: 0,
                          frames: new Map(), framesDone: 0, totalFrames };
  // Extract disables itself: the focus it had goes to Cancel.
  const refocus = [$('extract'), document.body, null].includes(document.activeElement);
  $('extract').disabled = true;
  $('cancel').disabled = false;
  if (refocus) $('cancel').focus();
  $('progress').value = 0;
  showStatus([current.summary, ...current.notes, 'extracting…']);
  // On a small screen the status may be below the button.
  $('status').scrollIntoView({ block: 'nearest' });
  // No track selected (T0): the summary, nothing written, as the command line ends.
  if (files.length === 0) {
    finishRun(false);
    return;
  }
  const base = { type: 'extract', archive, archiveBytes: archiveSizes.get(archive) ?? archive.size,
                 text: $('arguments').value, format: current.format,
                 loopPoints: $('loop-points').checked, cover };
  // --jobs as on the command line; else a worker per core, up to k_max_workers.
  const workerCount = current.jobs > 0 ? current.jobs
    : Math.max(1, Math.min(navigator.hardwareConcurrency || 2, k_max_workers));
  const k_track_count = 7;
  const most = Math.max(files.length, current.measure ? k_track_count : 0);
  for (let i = 0; i < Math.min(workerCount, most); ++i) thisRun.workers.push(new Worker(workerScript));

  // With --replay-gain the album's figures need all seven tracks, whichever
  // are written: each worker measures whole tracks, and every file then gets
  // the figures of the whole set, in track order.
  let figures = null;
  if (current.measure) {
    showStatus([current.summary, ...current.notes, 'measuring the loudness of the seven tracks…']);
    const measured = [];
    await runJobs(thisRun, Array.from({ length: k_track_count }, (_, index) =>
      ({ ...base, type: 'measure', index })), (index, data) => {
      const message = data.failure ?? data.message;
      if (message !== '' && !thisRun.failures.includes(message)) thisRun.failures.push(message);
      measured[index] = data.figures;
    });
    if (run !== thisRun) return;
    if (thisRun.failures.length > 0) {
      finishRun(false);
      return;
    }
    figures = new Float64Array(measured.reduce((sum, part) => sum + part.length, 0));
    measured.reduce((at, part) => (figures.set(part, at), at + part.length), 0);
    showStatus([current.summary, ...current.notes, 'extracting…']);
  }

  await runJobs(thisRun, files.map((file) => ({ ...base, index: file.track - 1, part: file.part,
                                                figures })), async (position, data) => {
    const file = files[position];
    thisRun.framesDone += file.total_frames;
    thisRun.messages[position] = data.failure === undefined ? data.message
      : `${file.name}: ${data.failure}; ${file.name} was not written`;
    if (data.written) {
      ++thisRun.written;
      try {
        await offer(file, data.blob);
      } catch (error) {
        // The download stays offered; only the folder's copy failed.
        thisRun.messages[position] = `cannot write ${file.name} into the folder: ${error.message}`;
      }
    }
    if (run === thisRun) showProgress(thisRun);
  });
  if (run === thisRun) finishRun(false);
}

// Saves every offered file as one zip of stored members, the files' own
// bytes; a worker sums them (CRC-32) first.
async function saveAll() {
  const files = [...offered].sort((a, b) => a.position - b.position);
  const button = $('save-all');
  button.disabled = true;
  const worker = new Worker(workerScript);
  try {
    const crcs = await new Promise((resolve, reject) => {
      worker.onmessage = (message) => resolve(message.data.crcs);
      worker.onerror = (error) => {
        error.preventDefault();
        reject(new Error(error.message || 'the worker failed'));
      };
      worker.postMessage({ type: 'checksums', blobs: files.map((file) => file.blob) });
    });
    const members = files.map((file, i) =>
      ({ name: file.name, size: file.blob.size, crc: crcs[i], data: file.blob }));
    if (zipAddress) URL.revokeObjectURL(zipAddress);
    zipAddress = URL.createObjectURL(new Blob(kelboZip().zipParts(members, new Date()),
      { type: 'application/zip' }));
    const link = document.createElement('a');
    link.href = zipAddress;
    link.download = 'vesk.zip';
    link.click();
  } catch (error) {
    showStatus([$('status').textContent, `cannot make vesk.zip: ${error.message}`]);
  } finally {
    worker.terminate();
    button.disabled = false;
  }
}

// Reads the chosen cover as --picture reads its file (up to one byte past
// the most a PICTURE block holds, which tells a file too large for one),
// for the page's core and for each job.
async function choosePicture() {
  const file = $('picture').files[0];
  cover = null;
  if (file) {
    let bytes = null;
    try {
      bytes = new Uint8Array(await file.slice(0, core._kelbo_cover_read_limit()).arrayBuffer());
    } catch (error) {
      // Unreadable: the core says so in the command line's words.
    }
    cover = { name: file.name, bytes };
  }
  kelboSetCover(core, cover);
  settingsChanged(false);
}

async function chooseFolder() {
  try {
    folder = await window.showDirectoryPicker({ mode: 'readwrite' });
    $('folder-name').textContent = `writing into ${folder.name}`;
  } catch (error) {
    // The user closed the picker: the files stay downloads.
  }
}

function init() {
  const formats = JSON.parse(core.ccall('kelbo_formats', 'string', [], []));
  for (const format of formats) {
    const option = document.createElement('option');
    option.value = format.name;
    option.textContent = format.title;
    $('format').append(option);
  }
  const titles = formats.map((format) => format.title);
  $('format-names').textContent = `${titles.slice(0, -1).join(', ')} or ${titles.at(-1)}`;
  $('arguments').value = composeArguments();
  for (const id of ['passes', 'length', 'fade-mode', 'fade-seconds', 'fade-curve', 'track']) {
    $(id).addEventListener('change', () => {
      $('arguments').value = composeArguments();
      settingsChanged(false);
    });
  }
  for (const id of ['format', 'loop-points']) {
    $(id).addEventListener('change', () => settingsChanged(false));
  }
  $('arguments').addEventListener('input', () => settingsChanged(true));
  $('picture').addEventListener('change', choosePicture);
  $('archive').addEventListener('change', () => {
    for (const file of $('archive').files) archiveSizes.set(file, file.size);
  });
  $('settings').addEventListener('submit', startRun);
  $('cancel').addEventListener('click', () => { if (run) finishRun(true); });
  $('save-all').addEventListener('click', saveAll);
  if (window.showDirectoryPicker) {
    $('folder').hidden = false;
    $('folder').addEventListener('click', chooseFolder);
  }
  settingsChanged(false);
  document.body.dataset.ready = 'true';
}

createKelbo().then((module) => {
  core = module;
  init();
});
