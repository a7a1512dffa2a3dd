// The headless browsers of the tests and the benchmark: Debian's Chromium
// (over the DevTools protocol) and Debian's Firefox ESR (over WebDriver
// BiDi), each with a fresh profile, no network of its own, and a way to save
// what a download link offers into a chosen folder.
import puppeteer from 'puppeteer-core';
import { mkdir, mkdtemp, readdir, rename, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

// How long a download may take before the test gives up on it.
const k_download_timeout_ms = 120000;

// Chromium: each download goes straight into the folder asked for, and the
// DevTools protocol says when it is complete and under which name.
async function launchChromium(profile) {
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
    `--user-data-dir=${profile}`];
  // Chromium's sandbox refuses to start as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args, protocolTimeout: 600000,
  });
  const session = await browser.target().createCDPSession();
  const downloads = new Map();  // guid -> { resolve, reject }
  const ended = new Map();      // guid -> 'completed' or 'canceled', when it came first
  session.on('Browser.downloadProgress', (event) => {
    if (event.state !== 'completed' && event.state !== 'canceled') return;
    const waiter = downloads.get(event.guid);
    if (!waiter) ended.set(event.guid, event.state);
    else if (event.state === 'completed') waiter.resolve();
    else waiter.reject(new Error('download canceled'));
  });
  const began = [];
  session.on('Browser.downloadWillBegin', (event) => {
    const waiter = began.shift();
    if (waiter) waiter(event);
  });
  return {
    browser,
    async download(link, folder) {
      await session.send('Browser.setDownloadBehavior',
        { behavior: 'allow', downloadPath: folder, eventsEnabled: true });
      const begun = new Promise((resolve) => began.push(resolve));
      await link.click();
      const event = await begun;
      await new Promise((resolve, reject) => {
        const state = ended.get(event.guid);
        if (state === 'completed') resolve();
        else if (state === 'canceled') reject(new Error('download canceled'));
        else downloads.set(event.guid, { resolve, reject });
      });
      return event.suggestedFilename;
    },
  };
}

// Firefox: WebDriver BiDi has no download events in this puppeteer, so the
// profile's preferences save every download, unasked, into one folder of the
// profile; Firefox writes a download under a name of its own (NAME.part,
// or a random one) and gives it its name once complete. Each download is
// moved from there into the folder asked for.
async function launchFirefox(profile) {
  const saved = join(profile, 'downloads');
  await mkdir(saved);
  const prefs = {
    // Nothing at startup reaches for the network.
    'browser.shell.checkDefaultBrowser': false,
    'app.update.enabled': false,
    'app.update.auto': false,
    'network.captive-portal-service.enabled': false,
    'network.connectivity-service.enabled': false,
    'datareporting.policy.dataSubmissionEnabled': false,
    'datareporting.healthreport.uploadEnabled': false,
    'toolkit.telemetry.enabled': false,
    'toolkit.telemetry.unified': false,
    'browser.safebrowsing.malware.enabled': false,
    'browser.safebrowsing.phishing.enabled': false,
    'browser.safebrowsing.downloads.enabled': false,
    'browser.safebrowsing.downloads.remote.enabled': false,
    'browser.safebrowsing.blockedURIs.enabled': false,
    'extensions.update.enabled': false,
    'extensions.getAddons.cache.enabled': false,
    'browser.search.update': false,
    'browser.newtabpage.enabled': false,
    'network.dns.disablePrefetch': true,
    'network.prefetch-next': false,
    // The preview plays without a gesture, as Chromium's flag lets it.
    'media.autoplay.default': 0,
    // Downloads: into `saved`, without a dialog or the downloads panel.
    'browser.download.folderList': 2,
    'browser.download.dir': saved,
    'browser.download.useDownloadDir': true,
    'browser.download.always_ask_before_handling_new_types': false,
    'browser.download.start_downloads_in_tmp_dir': false,
    'browser.download.alwaysOpenPanel': false,
    'browser.download.panel.shown': true,
    'browser.download.manager.addToRecentDocs': false,
    'browser.helperApps.neverAsk.saveToDisk': 'application/octet-stream',
  };
  const browser = await puppeteer.launch({
    browser: 'firefox', executablePath: process.env.FIREFOX ?? '/usr/bin/firefox-esr',
    headless: true, userDataDir: join(profile, 'profile'), extraPrefsFirefox: prefs,
    protocolTimeout: 600000,
  });
  return {
    browser,
    async download(link, folder, name = undefined) {
      // The name the page gives the file (a link's download attribute, or
      // `name` for a button that makes one): Firefox writes it under a name
      // of its own first (with or without .part) and renames it when done.
      const expected = name ?? (await link.evaluate((a) => a.download));
      await link.click();
      const deadline = Date.now() + k_download_timeout_ms;
      let seen = '';
      for (;;) {
        const names = await readdir(saved);
        // One download at a time: done once its file alone is there, under
        // its name (or, for a link that names none, under the same name on
        // two looks), and holds bytes (an empty file of its name may come
        // first). A file renamed between the looks is looked at again.
        const alone = names.length === 1 && !names[0].endsWith('.part') ? names[0] : '';
        const named = expected ? alone === expected : alone !== '' && alone === seen;
        seen = alone;
        const size = named ? await stat(join(saved, alone)).then((s) => s.size, () => 0) : 0;
        if (size > 0) {
          await rename(join(saved, alone), join(folder, alone));
          return alone;
        }
        if (Date.now() > deadline) throw new Error(`download unfinished: ${names.join(', ')}`);
        await sleep(50);
      }
    },
  };
}

// The browsers the tests run in, by name.
export const k_browsers = { chromium: launchChromium, firefox: launchFirefox };

// Starts the named browser; resolves to { browser, download(link, folder, name), close() },
// where download saves what clicking `link` downloads (named `name`, where
// the link itself names nothing) into `folder` and resolves once complete to
// the name it was saved under.
export async function launch(name = 'chromium') {
  const start = k_browsers[name];
  if (!start) throw new Error(`no browser ${name}; there are ${Object.keys(k_browsers).join(', ')}`);
  const profile = await mkdtemp(join(tmpdir(), `kelbo-web-${name}-`));
  const launched = await start(profile);
  return {
    ...launched,
    name,
    async close() {
      await launched.browser.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}
