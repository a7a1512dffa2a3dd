// The web edition against the command line, in headless Chromium and
// headless Firefox, one browser after the other: the same
// files byte for byte for a table of settings (every format, tags, replay
// gain, split files, a cover), one by one and as the members of the page's
// zip, the same messages for refused settings, the page's own sentence for
// the options it cannot honour, and the same messages for an
// archive that is short or cannot be read, the preview's loop at the plan's
// frames, the page opened from a file:// address, the controls on a phone's
// screen, no refusal of the page's policy in a normal run, and no request
// beyond the page's own files, from the page or from its workers.
//
//   node tests/web/web_test.mjs [REPO] [BROWSER...]
//     REPO: the checkout, with build/release and build/web; BROWSER: chromium,
//     firefox (both when none is named)
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFile, mkdir, mkdtemp, readFile, readdir, rm, symlink, truncate, unlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import assert from 'node:assert/strict';
import { k_browsers, launch } from './browser.mjs';
import { serve } from './server.mjs';

const repo = resolve(process.argv[2] ?? join(import.meta.dirname, '..', '..'));
const browserNames = process.argv.length > 3 ? process.argv.slice(3) : Object.keys(k_browsers);
const cli = join(repo, 'build/release/kelbo2wav');
const makeArchive = join(repo, 'build/release/make_demo_archive');
const page = join(repo, 'build/web');
const k_page_files = ['/', '/style.css', '/kelbo_web.js', '/zip.js', '/worker.js', '/app.js'];

// The command line's run in `dir`: its exit status and its words, the
// prefix taken off as the page shows them.
function runCli(args, dir) {
  const result = spawnSync(cli, args, { cwd: dir, encoding: 'utf8' });
  const lines = (result.stdout + result.stderr).split('\n').filter((line) => line !== '')
    .map((line) => line.replace(/^kelbo2wav: /, ''));
  return { status: result.status, lines };
}

const sha256 = async (path) => createHash('sha256').update(await readFile(path)).digest('hex');

// The same files in `folder` as the command line wrote in `cliDir`, byte for byte.
async function assertSameFiles(folder, cliDir) {
  const expected = (await readdir(cliDir)).sort();
  assert.deepEqual((await readdir(folder)).sort(), expected);
  for (const name of expected) {
    assert.equal(await sha256(join(folder, name)), await sha256(join(cliDir, name)), name);
  }
}

// The members of a zip as unzip lists them (`unzip -v`): name and method.
function zipMembers(zip) {
  const listing = spawnSync('unzip', ['-v', zip], { encoding: 'utf8' });
  assert.equal(listing.status, 0, listing.stderr);
  return listing.stdout.split('\n').map((line) =>
    line.match(/^\s*\d+\s+(\S+)\s+\d+\s+\S+\s+\S+\s+\S+\s+[0-9a-f]{8}\s+(\S+)$/))
    .filter(Boolean).map(([, method, name]) => ({ name, method }));
}

let failures = 0;
async function checkNamed(name, body) {
  const started = Date.now();
  try {
    await body();
    console.log(`ok   ${name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
  } catch (error) {
    ++failures;
    console.log(`FAIL ${name}\n${error.stack}`);
  }
}

const scratch = await mkdtemp(join(tmpdir(), 'kelbo-web-test-'));
const server = await serve(page);
try {
  const fullArchive = join(scratch, 'kelbo.dat');
  spawnSync(makeArchive, [fullArchive], { stdio: 'ignore' });
  // Ends inside track 7 (archive order 1, 3, 7, ...): tracks 1 and 3 whole,
  // 7 cut short, the other four silence.
  const shortDir = join(scratch, 'short');
  await mkdir(shortDir);
  const shortArchive = join(shortDir, 'kelbo.dat');
  await copyFile(fullArchive, shortArchive);
  await truncate(shortArchive, 40_000_000);
  // A cover: the page's own screenshot; and a file that is no picture.
  const coverPng = join(scratch, 'cover.png');
  await copyFile(join(repo, 'docs/web.png'), coverPng);
  const notPicture = join(scratch, 'notes.png');
  await writeFile(notPicture, 'not a picture\n');

  // The same checks in each browser, each with its own tab and downloads.
  const suite = async (browser) => {
    const check = (name, body) => checkNamed(`${browser.name}: ${name}`, body);
    // A tab on the page at `url` and what the checks do in it. It records
    // each refusal of the page's Content-Security-Policy and each error the
    // browser reports.
    const openPage = async (url) => {
      const tab = await browser.browser.newPage();
      const requests = [];
      const errors = [];
      tab.on('request', (request) => requests.push(request.url()));
      tab.on('pageerror', (error) => errors.push(`page error: ${error.message}`));
      tab.on('console', (message) => {
        if (message.type() === 'error') errors.push(`console: ${message.text()}`);
      });
      await tab.evaluateOnNewDocument(() => {
        window.policyRefusals = [];
        document.addEventListener('securitypolicyviolation', (event) =>
          window.policyRefusals.push(`${event.effectiveDirective} ${event.blockedURI}`));
      });
      await tab.goto(url);
      await tab.waitForSelector('body[data-ready="true"]');
      // What the browser refused or reported so far.
      const complaints = async () => [...errors, ...await tab.evaluate(() => window.policyRefusals)]
        .map((text) => (text.length > 300 ? `${text.slice(0, 300)}…` : text));

      let uploaded = null;
      const upload = async (path) => {
        if (uploaded === path) return;
        await (await tab.$('#archive')).uploadFile(path);
        uploaded = path;
      };
      // The cover field: the file at `path`, or none.
      let chosenPicture = null;
      const choosePicture = async (path) => {
        if (chosenPicture === path) return;
        if (path) {
          await (await tab.$('#picture')).uploadFile(path);
        } else {
          await tab.$eval('#picture', (field) => {
            field.value = '';
            field.dispatchEvent(new Event('change'));
          });
        }
        chosenPicture = path;
        // The page reads the cover before it takes the settings.
        await tab.waitForFunction((name) => (cover?.name ?? null) === name, {},
          path ? basename(path) : null);
      };
      // Sets the page's settings: the cover, the format, the checkbox, then the words.
      const setSettings = async ({ args, format, loopPoints, picture = null }) => {
        await choosePicture(picture);
        await tab.select('#format', format);
        await tab.$eval('#loop-points', (box, on) => {
          if (box.checked !== on) box.click();
        }, loopPoints);
        await tab.$eval('#arguments', (field, text) => {
          field.value = text;
          field.dispatchEvent(new Event('input'));
        }, args);
      };
      const status = () => tab.$eval('#status', (element) => element.textContent);
      const extract = async () => {
        await tab.click('#extract');
        await tab.waitForFunction(() => / files written$/.test(document.querySelector('#status').textContent),
          { timeout: 300000 });
        return (await status()).split('\n');
      };
      // Downloads every offered file into a fresh folder; returns the folder.
      const downloadAll = async () => {
        const folder = await mkdtemp(join(scratch, 'downloads-'));
        for (const link of await tab.$$('a[download][data-track]')) {
          await browser.download(link, folder);
        }
        return folder;
      };
      // Extracts with case `c`'s settings and compares the page's messages,
      // its files and the members of its zip with the command line's.
      const sameBytes = async (c) => {
        const archive = c.archive ?? fullArchive;
        // The command line runs beside its kelbo.dat, so that its messages name
        // the archive as the page does (by the chosen file's name).
        const cliDir = await mkdtemp(join(scratch, 'cli-'));
        await symlink(archive, join(cliDir, 'kelbo.dat'));
        // The cover beside it, named as the page's field names it.
        const picture = c.picture ? [`--picture=${basename(c.picture)}`] : [];
        if (c.picture) await symlink(c.picture, join(cliDir, basename(c.picture)));
        const words = c.args.split(' ');
        const run = runCli([...words, `--format=${c.format}`, ...(c.loopPoints ? ['--loop-points'] : []),
          ...picture, '--quiet', '--jobs=2'], cliDir);
        await unlink(join(cliDir, 'kelbo.dat'));
        if (c.picture) await unlink(join(cliDir, basename(c.picture)));
        assert.equal(run.status, c.archive === shortArchive ? 1 : 0, run.lines.join('\n'));
        await upload(archive);
        await setSettings(c);
        const lines = await extract();
        // The command line's notes (a short archive's, for one) are the page's, word for word.
        for (const line of run.lines) {
          assert.ok(lines.includes(line), `missing "${line}" in\n${lines.join('\n')}`);
        }
        const folder = await downloadAll();
        await assertSameFiles(folder, cliDir);
        const expected = (await readdir(cliDir)).sort();
        // Every file at once: one zip of stored members, the same bytes.
        assert.equal(await tab.$eval('#save-all', (button) => button.hidden), expected.length === 0);
        if (expected.length > 0) {
          const zipFolder = await mkdtemp(join(scratch, 'zip-'));
          const zip = join(zipFolder, await browser.download(await tab.$('#save-all'), zipFolder, 'vesk.zip'));
          assert.deepEqual(zipMembers(zip), expected.map((name) => ({ name, method: 'Stored' })));
          const unzipped = join(zipFolder, 'members');
          const unzip = spawnSync('unzip', ['-q', zip, '-d', unzipped], { encoding: 'utf8' });
          assert.equal(unzip.status, 0, unzip.stdout + unzip.stderr);
          await assertSameFiles(unzipped, cliDir);
          await rm(zipFolder, { recursive: true });
        }
        await rm(folder, { recursive: true });
        await rm(cliDir, { recursive: true });
      };
      return { tab, requests, complaints, upload, choosePicture, setSettings, status, extract, sameBytes };
    };
    const { tab, requests, complaints, upload, choosePicture, setSettings, status, extract, sameBytes } =
      await openPage(server.url);

    const cases = [
      { name: 'one track, two passes, WAV', args: 'T7', format: 'wav', loopPoints: false },
      { name: 'tail fade, raised cosine, FLAC', args: '1 f5 p3 T1', format: 'flac', loopPoints: false },
      { name: 'extension fade, loop points, WAV', args: '3 F3 p1 T1', format: 'wav', loopPoints: true },
      { name: 'loop tags in end style, FLAC', args: '2 F2 T7 --loop-tags=end', format: 'flac',
        loopPoints: true },
      { name: 'short archive, all seven, FLAC', args: '1', format: 'flac', loopPoints: false,
        archive: shortArchive },
      { name: 'a length, its fade over the loop\'s seam, FLAC', args: '--length=1:15 f10 p2 T1',
        format: 'flac', loopPoints: true },
      { name: 'a length inside the intro, WAV', args: '--length=2.5 T7', format: 'wav',
        loopPoints: true },
      { name: 'no track (T0): the summary, nothing written', args: 'T0', format: 'wav',
        loopPoints: false },
      { name: 'Ogg Vorbis at quality 3, loop tags in underscore style', format: 'ogg',
        args: '1 F2 T7 --quality=3 --loop-tags=underscore', loopPoints: true },
      { name: 'Opus at 96 kbit/s, a tail fade', args: '1 f5 T1 --bitrate=96', format: 'opus',
        loopPoints: false },
      { name: 'tags for every track and for one, Ogg Vorbis', format: 'ogg', loopPoints: false,
        args: '1 T2 --tag=ARTIST=Somebody --tag=2:TITLE=Zwei --tag=1:TITLE=Eins' },
      { name: 'tags in WAV: INFO\'s and the note for one it has no id for', format: 'wav',
        args: 'T4 --tag=ARTIST=Somebody --tag=MOOD=calm', loopPoints: true },
      { name: 'replay gain of one track, the album of all seven, Ogg Vorbis', format: 'ogg',
        args: '1 T3 --replay-gain', loopPoints: false },
      { name: 'replay gain (R128) of one track, the album of all seven, Opus',
        args: '1 f3 T1 --replay-gain', format: 'opus', loopPoints: false },
      { name: 'replay gain with WAV: the note, no figures', args: 'T1 --replay-gain', format: 'wav',
        loopPoints: false },
      { name: 'split, FLAC, with replay gain of the whole set', args: '--split --replay-gain T4',
        format: 'flac', loopPoints: true },
      { name: 'split, one track, Opus', args: '--split T2', format: 'opus', loopPoints: false },
      { name: 'a cover in FLAC\'s PICTURE block', args: '1 T5', format: 'flac', loopPoints: false,
        picture: coverPng },
      { name: 'a cover as the Ogg Vorbis comment, split, tags', format: 'ogg', loopPoints: false,
        args: '--split T6 --tag=ALBUM=Vesk', picture: coverPng },
      { name: 'a cover with WAV: the note', args: 'T7', format: 'wav', loopPoints: false,
        picture: coverPng },
    ];
    for (const c of cases) {
      await check(`same bytes: ${c.name}`, () => sameBytes(c));
    }

    await check('opened from disk: the page at a file:// address, the same bytes', async () => {
      const fromDisk = await openPage(pathToFileURL(join(page, 'index.html')).href);
      try {
        await fromDisk.sameBytes(cases[0]);
        assert.deepEqual(await fromDisk.complaints(), []);
      } finally {
        await fromDisk.tab.close();
      }
    });

    await check('on a phone: the status in view, the focus on a control, the folder choice', async () => {
      await tab.setViewport({ width: 360, height: 640 });
      try {
        await upload(fullArchive);
        await setSettings({ args: '1 T7', format: 'wav', loopPoints: false });
        // Extract at the foot of the screen, as the user scrolled to it.
        const started = await tab.$eval('#extract', (button) => {
          button.scrollIntoView({ block: 'end' });
          button.click();
          const box = document.querySelector('#status').getBoundingClientRect();
          return { focus: document.activeElement.id, top: box.top, bottom: box.bottom,
                   height: window.innerHeight };
        });
        await tab.waitForFunction(() => / files written$/.test(document.querySelector('#status').textContent));
        assert.equal(started.focus, 'cancel');
        // Within the screen (to the pixel: the box's edges may fall between pixels).
        assert.ok(started.top >= 0 && started.bottom <= started.height + 1, JSON.stringify(started));
        assert.equal(await tab.evaluate(() => document.activeElement.id), 'extract');
        // Chromium lets the page write into a folder; Firefox has no folder choice.
        assert.equal(await tab.$eval('#folder', (button) => button.hidden), browser.name === 'firefox');
      } finally {
        await tab.setViewport({ width: 800, height: 600 });
      }
    });

    await check('refused settings: the command line\'s messages, nothing extracted', async () => {
      await upload(fullArchive);
      const refusals = [
        { args: '11', format: 'wav' },
        { args: 'f31', format: 'wav' },
        { args: 'F-5 p9', format: 'flac' },
        { args: 'p4', format: 'wav' },
        { args: 'T8', format: 'flac' },
        { args: '--format=mp3', format: 'wav' },
        { args: '--loop-tags=start', format: 'flac' },
        { args: '--length=1:75', format: 'wav' },
        { args: '3 --length=90', format: 'flac' },
        { args: '--quality=11', format: 'ogg' },
        { args: '--bitrate=600', format: 'opus' },
        { args: '--bitrate=96', format: 'ogg' },
        { args: '--split f5', format: 'flac' },
        { args: '--tag=TRACKNUMBER=9', format: 'ogg' },
        { args: '--tag=8:ARTIST=x', format: 'flac' },
        { args: 'T1', format: 'flac', picture: notPicture },
      ];
      for (const r of refusals) {
        await setSettings({ ...r, loopPoints: false });
        await tab.click('#extract');
        const shown = await status();
        // The command line beside the same cover, named as the page names it.
        const picture = r.picture ? [`--picture=${basename(r.picture)}`] : [];
        const expected = runCli([...r.args.split(' '), `--format=${r.format}`, ...picture], scratch);
        assert.equal(expected.status, 2, r.args);
        assert.equal(shown, expected.lines.join('\n'), r.args);
        assert.equal((await tab.$$('a[download]')).length, 0, r.args);
      }
      // What names files or asks for the console's other modes: the page's
      // own sentence for each, never the option ignored.
      const pageRefusals = [
        { args: '--list', says: /^--list is the command line's/ },
        { args: '--help', says: /^--help and --version are the command line's/ },
        { args: '--output-dir=out', says: /^the page names no files: .*--output-dir/ },
        { args: '--archive=other.dat', says: /^the page names no files: .*--archive/ },
        { args: 'T1 --output=one.wav', says: /^the page names no files: .*--output/ },
        { args: '--picture=cover.png', says: /^the page takes the cover chosen in its Cover field/ },
        { args: '--endless --output=-', says: /^--endless streams to standard output/ },
      ];
      for (const r of pageRefusals) {
        await setSettings({ args: r.args, format: 'wav', loopPoints: false });
        await tab.click('#extract');
        assert.match(await status(), r.says, r.args);
        assert.equal((await tab.$$('a[download]')).length, 0, r.args);
      }
      await choosePicture(null);
    });

    await check('the length control and the words agree', async () => {
      await upload(fullArchive);
      await setSettings({ args: 'T1', format: 'wav', loopPoints: false });
      const arguments_ = () => tab.$eval('#arguments', (field) => field.value);
      await tab.$eval('#length', (field) => {
        field.value = '1:30';
        field.dispatchEvent(new Event('change'));
      });
      assert.equal(await arguments_(), '--length=1:30 T1');
      assert.equal(await tab.$eval('#passes', (field) => field.disabled), true);
      assert.equal((await status()).split('\n')[0], 'track=1-1 , repeat=1 , fade=0 , fade pattern=0');
      await setSettings({ args: '--length=45m T2', format: 'wav', loopPoints: false });
      assert.equal(await tab.$eval('#length', (field) => field.value), '2700');
      await tab.$eval('#length', (field) => {
        field.value = '';
        field.dispatchEvent(new Event('change'));
      });
      assert.equal(await arguments_(), '2 T2');
      assert.equal(await tab.$eval('#passes', (field) => field.disabled), false);
    });

    await check('preview: the loop at the plan\'s frames', async () => {
      await upload(fullArchive);
      for (const track of [1, 4, 6]) {
        await setSettings({ args: `T${track}`, format: 'wav', loopPoints: false });
        const plan = JSON.parse(spawnSync(cli, ['--list', '--json', '--loop-points', `T${track}`],
          { cwd: scratch, encoding: 'utf8' }).stdout).tracks[0];
        const button = `button.play[data-track="${track}"]`;
        await tab.click(button);
        await tab.waitForSelector(`${button}[data-loop-end-frame]`);
        const shown = await tab.$eval(button, (b) => ({ ...b.dataset, pressed: b.getAttribute('aria-pressed') }));
        assert.equal(Number(shown.loopStartFrame), plan.loop.start_frame, `track ${track}`);
        assert.equal(Number(shown.loopEndFrame), plan.loop.start_frame + plan.loop.length_frames);
        assert.equal(Number(shown.bufferFrames), plan.intro_frames + plan.loop_frames);
        assert.equal(shown.pressed, 'true');
        await tab.click(button);  // stop
        assert.equal(await tab.$eval(button, (b) => b.getAttribute('aria-pressed')), 'false');
      }
    });

    await check('an archive that cannot be read: the message, no file offered', async () => {
      const gone = join(scratch, 'gone.dat');
      await copyFile(fullArchive, gone);
      await upload(gone);
      await unlink(gone);
      await setSettings({ args: '1 T7', format: 'wav', loopPoints: false });
      const lines = await extract();
      assert.ok(lines.some((line) => line.startsWith('cannot read gone.dat for vesk_07.wav: ') &&
        line.endsWith('; vesk_07.wav was not written')), lines.join('\n'));
      assert.equal((await tab.$$('a[download]')).length, 0);
    });

    await check('cancel: unfinished files are not offered', async () => {
      await upload(fullArchive);
      await setSettings({ args: '10 F30', format: 'flac', loopPoints: false });
      await tab.click('#extract');
      await tab.waitForFunction(() => document.querySelector('#progress').value > 0.01, { timeout: 120000 });
      await tab.click('#cancel');
      const lines = (await status()).split('\n');
      const last = lines.at(-1).match(/^cancelled: (\d+) of 7 files written$/);
      assert.ok(last, lines.join('\n'));
      const offered = await tab.$$eval('a[download]', (links) => links.map((link) => link.download));
      assert.equal(offered.length, Number(last[1]));
      const interrupted = lines.filter((line) => /^interrupted; vesk_0\d\.flac was not written$/.test(line));
      assert.equal(interrupted.length, 7 - offered.length, lines.join('\n'));
      assert.equal(await tab.$eval('#extract', (button) => button.disabled), false);
    });

    await check('the page\'s policy refused nothing of a normal run', async () => {
      assert.deepEqual(await complaints(), []);
    });

    await check('nothing leaves the page: its own files only, and connections refused', async () => {
      const probe = `${server.url}index.html?probe`;
      const refused = await tab.evaluate((url) => fetch(url).then(() => 'fetched', () => 'refused'), probe);
      assert.equal(refused, 'refused');
      // A worker as the page makes them, its script and then a fetch.
      const refusedInWorker = await tab.evaluate((url) => new Promise((resolve) => {
        const probing = `fetch(${JSON.stringify(url)}).then(() => postMessage('fetched'), ` +
          `() => postMessage('refused'));`;
        const worker = new Worker(URL.createObjectURL(new Blob([...workerSource(), probing])));
        worker.onmessage = (message) => resolve(message.data);
        worker.onerror = (error) => resolve(`failed: ${error.message}`);
      }), probe);
      assert.equal(refusedInWorker, 'refused');
      assert.ok(requests.some((url) => url.startsWith(server.url)), 'the browser reported no request');
      for (const url of requests) {
        assert.ok(url.startsWith(server.url) || url.startsWith('blob:') || url.startsWith('data:'), url);
      }
      const paths = new Set(server.requests);
      for (const path of paths) assert.ok(k_page_files.includes(path), `the page asked for ${path}`);
    });
  };
  for (const name of browserNames) {
    const browser = await launch(name);
    try {
      await suite(browser);
    } finally {
      await browser.close();
    }
  }
} finally {
  await server.close();
  await rm(scratch, { recursive: true, force: true });
}
console.log(failures === 0 ? 'all browser tests passed' : `${failures} browser test(s) failed`);
process.exit(failures === 0 ? 0 : 1);
