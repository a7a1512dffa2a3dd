// The web edition against the command line, in headless Chromium and
// headless Firefox, one browser after the other: the same
// files byte for byte for a table of settings, the same messages for
// refused settings and for an archive that is short or cannot be read, the
// preview's loop at the plan's frames, and no request beyond the page's own
// files.
//
//   node tests/web/web_test.mjs [REPO] [BROWSER...]
//     REPO: the checkout, with build/release and build/web; BROWSER: chromium,
//     firefox (both when none is named)
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFile, mkdir, mkdtemp, readFile, readdir, rm, symlink, truncate, unlink } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { k_browsers, launch } from './browser.mjs';
import { serve } from './server.mjs';

const repo = resolve(process.argv[2] ?? join(import.meta.dirname, '..', '..'));
const browserNames = process.argv.length > 3 ? process.argv.slice(3) : Object.keys(k_browsers);
const cli = join(repo, 'build/release/kelbo2wav');
const makeArchive = join(repo, 'build/release/make_demo_archive');
const page = join(repo, 'build/web');
const k_page_files = ['/', '/style.css', '/kelbo_web.js', '/app.js', '/worker.js'];

// The command line's run in `dir`: its exit status and its words, the
// prefix taken off as the page shows them.
function runCli(args, dir) {
  const result = spawnSync(cli, args, { cwd: dir, encoding: 'utf8' });
  const lines = (result.stdout + result.stderr).split('\n').filter((line) => line !== '')
    .map((line) => line.replace(/^kelbo2wav: /, ''));
  return { status: result.status, lines };
}

const sha256 = async (path) => createHash('sha256').update(await readFile(path)).digest('hex');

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

  // The same checks in each browser, each with its own tab and downloads.
  const suite = async (browser) => {
    const check = (name, body) => checkNamed(`${browser.name}: ${name}`, body);
    const tab = await browser.browser.newPage();
    const requests = [];
    tab.on('request', (request) => requests.push(request.url()));
    tab.on('pageerror', (error) => console.log(`page error: ${error.message}`));
    await tab.goto(server.url);
    await tab.waitForSelector('body[data-ready="true"]');

    let uploaded = null;
    const upload = async (path) => {
      if (uploaded === path) return;
      await (await tab.$('#archive')).uploadFile(path);
      uploaded = path;
    };
    // Sets the page's settings: the format, the checkbox, then the words.
    const setSettings = async ({ args, format, loopPoints }) => {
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
    ];
    for (const c of cases) {
      await check(`same bytes: ${c.name}`, async () => {
        const archive = c.archive ?? fullArchive;
        // The command line runs beside its kelbo.dat, so that its messages name
        // the archive as the page does (by the chosen file's name).
        const cliDir = await mkdtemp(join(scratch, 'cli-'));
        await symlink(archive, join(cliDir, 'kelbo.dat'));
        const words = c.args.split(' ');
        const run = runCli([...words, `--format=${c.format}`, ...(c.loopPoints ? ['--loop-points'] : []),
          '--quiet', '--jobs=2'], cliDir);
        await unlink(join(cliDir, 'kelbo.dat'));
        assert.equal(run.status, c.archive === shortArchive ? 1 : 0, run.lines.join('\n'));
        await upload(archive);
        await setSettings(c);
        const lines = await extract();
        // The command line's notes (a short archive's, for one) are the page's, word for word.
        for (const line of run.lines) {
          assert.ok(lines.includes(line), `missing "${line}" in\n${lines.join('\n')}`);
        }
        const folder = await downloadAll();
        const expected = (await readdir(cliDir)).sort();
        assert.deepEqual((await readdir(folder)).sort(), expected);
        for (const name of expected) {
          assert.equal(await sha256(join(folder, name)), await sha256(join(cliDir, name)), name);
        }
        await rm(folder, { recursive: true });
        await rm(cliDir, { recursive: true });
      });
    }

    await check('refused settings: the command line\'s messages, nothing extracted', async () => {
      await upload(fullArchive);
      const refusals = [
        { args: '11', format: 'wav' },
        { args: 'f31', format: 'wav' },
        { args: 'F-5 p9', format: 'flac' },
        { args: 'p4', format: 'wav' },
        { args: 'T8', format: 'flac' },
        { args: '--format=mp3', format: 'wav' },
        { args: '--format=ogg', format: 'wav' },  // this build has no libvorbis
        { args: '--loop-tags=start', format: 'flac' },
        { args: '--length=1:75', format: 'wav' },
        { args: '3 --length=90', format: 'flac' },
      ];
      for (const r of refusals) {
        await setSettings({ ...r, loopPoints: false });
        await tab.click('#extract');
        const shown = await status();
        // The web build lists and has only WAV and FLAC; this command line may
        // have the Ogg formats too.
        if (r.args === '--format=ogg') {
          assert.match(shown, /^--format=ogg: this build lacks libvorbis/, `${r.args}: ${shown}`);
        } else {
          const expected = runCli(r.args.split(' '), scratch);
          assert.equal(expected.status, 2, r.args);
          assert.equal(shown, expected.lines.join('\n').replace('wav, flac, ogg or opus', 'wav or flac'),
            r.args);
        }
        assert.equal((await tab.$$('a[download]')).length, 0, r.args);
      }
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

    await check('nothing leaves the page: its own files only, and connections refused', async () => {
      const refused = await tab.evaluate((url) => fetch(url).then(() => 'fetched', () => 'refused'),
        `${server.url}index.html?probe`);
      assert.equal(refused, 'refused');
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
