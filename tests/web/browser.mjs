// Headless Debian Chromium for the tests and the benchmark, with a fresh
// profile, no network of its own, and downloads saved into a chosen folder.
import puppeteer from 'puppeteer-core';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export async function launch() {
  const profile = await mkdtemp(join(tmpdir(), 'kelbo-web-profile-'));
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
    // Saves what clicking `link` downloads into `folder`; resolves once complete
    // to the name it was offered under.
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
    async close() {
      await browser.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}
