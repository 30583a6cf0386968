// Opens the launcher's status page in Debian's chromium (driven by puppeteer-core) against a
// host that serves it with the status web server: the page shows both projects' states, and
// while one downloads from the local web seed its row follows the download over the page's
// WebSocket (Downloading, growing byte counts, then the state after the download); the other
// stays idle.
// Usage: node statusPage.test.js <host program> <folder of the status page>
'use strict';

const { fail, runTest, withHost } = require('./testSupport');

const WAIT_MS = 120000;

async function main() {
  const [hostPath, pageFolder] = process.argv.slice(2);
  if (!hostPath || !pageFolder) fail('usage: node statusPage.test.js <host program> <page folder>');
  const options = { hostPath, args: [pageFolder], stderr: 'ignore', name: 'status-page', waitMs: WAIT_MS };
  await withHost(options, async ({ host, waitLine, openChromium }) => {
    const url = (await waitLine((l) => l.startsWith('URL '), 'its URL')).slice(4);
    if (new URL(url).hostname !== '127.0.0.1') fail(`the server listens on ${new URL(url).hostname}`);
    const browser = await openChromium();
    const page = await browser.newPage();
    page.setDefaultTimeout(WAIT_MS);
    await page.goto(url);

    const rows = () => page.$$eval('#projects tr', (trs) => trs.map((tr) => ({
      state: tr.querySelector('.state').textContent,
      states: tr.dataset.states.split(','),
      downloads: tr.dataset.downloads ? tr.dataset.downloads.split(',').map(Number) : [],
    })));
    const updates = () => page.$eval('#updates', (e) => Number(e.textContent));

    // Both projects shown, idle.
    await page.waitForFunction(() => document.querySelectorAll('#projects tr').length === 2 &&
      Number(document.getElementById('updates').textContent) >= 2);
    let now = await rows();
    if (now[0].state !== 'Idle' || now[1].state !== 'Idle') fail(`states before the download: ${JSON.stringify(now)}`);

    // The download: the first row follows it over the WebSocket.
    const before = await updates();
    host.stdin.write('download\n');
    await waitLine((l) => l === 'download started', 'that the download started');
    await page.waitForFunction(() => {
      const tr = document.getElementById('project-0');
      const seen = tr.dataset.downloads ? tr.dataset.downloads.split(',').map(Number).filter((n) => n > 0) : [];
      return tr.dataset.states.split(',').includes('Downloading') && seen.length >= 2;
    });
    await waitLine((l) => l === 'alpha done', 'that alpha finished');
    await page.waitForFunction(() => {
      const states = document.getElementById('project-0').dataset.states.split(',');
      return states.indexOf('Downloading') >= 0 && states[states.length - 1] !== 'Downloading';
    });
    now = await rows();
    console.log(`rows: ${JSON.stringify(now)}`);
    const grown = now[0].downloads.filter((n) => n > 0);
    for (let i = 1; i < grown.length; ++i) {
      if (grown[i] < grown[i - 1]) fail(`downloaded went back: ${grown}`);
    }
    if (JSON.stringify(now[1].states) !== '["Idle"]') fail(`the idle project changed: ${now[1].states}`);
    if ((await updates()) <= before + 2) fail('the page got no updates during the download');
    console.log('status page: all checks passed');
  });
}

runTest(main);
