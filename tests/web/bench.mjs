// The web edition's speed beside the command line's, measured in one run:
//   - the default seven FLAC files in the page against kelbo2wav --jobs=1;
//   - the default seven Ogg Vorbis files in the page against kelbo2wav
//     --jobs=1;
//   - the default seven WAV files in the page against the page's floor: the
//     same archive slices read with the File API and offered as Blobs, with
//     no rendering (what the browser's own file handling costs);
//   - optionally (--largest) the largest setting, 10 F30 in WAV (about
//     1.5 GB), to see that it completes.
// With --screenshot PATH it also saves a picture of the page after the run.
//
//   node tests/web/bench.mjs [--largest] [--screenshot docs/web.png]
import { spawnSync } from 'node:child_process';
import { mkdtemp, rm, symlink } from 'node:fs/promises';
import { cpus, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { launch } from './browser.mjs';
import { serve } from './server.mjs';

const repo = resolve(join(import.meta.dirname, '..', '..'));
const cli = join(repo, 'build/release/kelbo2wav');
const args = process.argv.slice(2);
const screenshot = args.includes('--screenshot') ? resolve(args[args.indexOf('--screenshot') + 1]) : null;

const scratch = await mkdtemp(join(tmpdir(), 'kelbo-web-bench-'));
const server = await serve(join(repo, 'build/web'));
const chromium = await launch();
try {
  const archive = join(scratch, 'kelbo.dat');
  spawnSync(join(repo, 'build/release/make_demo_archive'), [archive], { stdio: 'ignore' });
  const tab = await chromium.browser.newPage();
  await tab.setViewport({ width: 1000, height: 1100 });
  await tab.goto(server.url);
  await tab.waitForSelector('body[data-ready="true"]');
  await (await tab.$('#archive')).uploadFile(archive);

  // Seconds from the click to the last file offered.
  const pageRun = async (format, words) => {
    await tab.select('#format', format);
    await tab.$eval('#arguments', (field, text) => {
      field.value = text;
      field.dispatchEvent(new Event('input'));
    }, words);
    const started = Date.now();
    await tab.click('#extract');
    await tab.waitForFunction(() => / files written$/.test(document.querySelector('#status').textContent),
      { timeout: 1200000, polling: 50 });
    return (Date.now() - started) / 1000;
  };
  const cliRun = (words) => {
    const dir = join(scratch, 'cli');
    spawnSync('rm', ['-rf', dir]);
    spawnSync('mkdir', [dir]);
    const started = Date.now();
    const result = spawnSync(cli, [...words, `--archive=${archive}`, `--output-dir=${dir}`, '--quiet']);
    if (result.status !== 0) throw new Error(`kelbo2wav failed: ${result.stderr}`);
    return (Date.now() - started) / 1000;
  };
  // The floor: each track's spans as slices of the File, read into memory
  // and put together as a Blob, in as many workers' worth of parallel reads
  // as the page runs.
  const floorRun = async () => tab.evaluate(async () => {
    const started = performance.now();
    const file = document.querySelector('#archive').files[0];
    const core = await createKelbo();
    const plan = JSON.parse(core.ccall('kelbo_settings', 'string', ['string', 'string', 'number'],
      ['', 'wav', 0]));
    await Promise.all(plan.tracks.map(async (track) => {
      const intro = file.slice(track.from_byte, track.from_byte + track.intro_frames * 4);
      const loop = file.slice(track.from_byte + track.intro_frames * 4, track.to_byte);
      const parts = [new Uint8Array(44), await intro.arrayBuffer(), await loop.arrayBuffer(),
        await loop.arrayBuffer()];
      const link = document.createElement('a');
      link.href = URL.createObjectURL(new Blob(parts));
      link.download = track.name;
      URL.revokeObjectURL(link.href);
    }));
    return (performance.now() - started) / 1000;
  });

  await pageRun('flac', 'T7 1');  // untimed: the page's workers and caches warm up
  cliRun(['T7', '1', '--format=flac', '--jobs=1']);
  const flacCli = cliRun(['--format=flac', '--jobs=1']);
  const flacPage = await pageRun('flac', '2');
  await pageRun('ogg', 'T7 1');  // untimed, as for FLAC
  cliRun(['T7', '1', '--format=ogg', '--jobs=1']);
  const oggCli = cliRun(['--format=ogg', '--jobs=1']);
  const oggPage = await pageRun('ogg', '2');
  const wavPage = await pageRun('wav', '2');
  const wavFloor = await floorRun();
  const workers = Math.min(7, Math.max(1, Math.min(cpus().length, 4)));
  console.log(`machine: ${cpus().length} logical cores (${cpus()[0].model}); page workers: ${workers}`);
  console.log(`FLAC, default settings, seven files: page ${flacPage.toFixed(2)} s, ` +
    `kelbo2wav --jobs=1 ${flacCli.toFixed(2)} s, ratio ${(flacPage / flacCli).toFixed(2)}`);
  console.log(`Ogg Vorbis, default settings, seven files: page ${oggPage.toFixed(2)} s, ` +
    `kelbo2wav --jobs=1 ${oggCli.toFixed(2)} s, ratio ${(oggPage / oggCli).toFixed(2)}`);
  console.log(`WAV, default settings, seven files: page ${wavPage.toFixed(2)} s, ` +
    `slices read and offered ${wavFloor.toFixed(2)} s, ratio ${(wavPage / wavFloor).toFixed(2)}`);
  if (args.includes('--largest')) {
    const largest = await pageRun('wav', '10 F30');
    const sizes = await tab.$$eval('a[download]', (links) => links.length);
    console.log(`WAV, 10 F30, seven files (about 1.5 GB): page ${largest.toFixed(2)} s, ${sizes} files offered`);
  }
  if (screenshot) {
    await pageRun('flac', '3 f10 p3');
    await tab.click('button.play[data-track="1"]');
    await new Promise((done) => setTimeout(done, 1500));
    await tab.screenshot({ path: screenshot, fullPage: true });
  }
} finally {
  await chromium.close();
  await server.close();
  await rm(scratch, { recursive: true, force: true });
}
