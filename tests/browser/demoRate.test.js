// What the demo says while data arrives, attended by a browser: scripts/run.sh with a 4 MB demo
// game whose web seed sends a set number of bytes a second (VELKRIN_DEMO_SEED_RATE); chromium
// presses Install on the live view and follows the line under the bar, in this order:
// - the rate: past the download's first seconds, every line gives a rate near the seed's, never
//   0 while bytes arrive, and the time left goes down without jumps (the terminal's lines too);
// - the question before Quit follows the bar while the download goes on behind it (Cancel);
// - the web seed stops (SIGUSR1 to the local services: its port refuses): the line and the
//   terminal say that no web seed or peer is reachable, with the reason the seed gave, and that
//   the launcher keeps trying; the seed comes back (SIGUSR2, the same port) and the download
//   carries on; Quit ends the run.
// Usage: node demoRate.test.js <build folder>
'use strict';

const fs = require('fs');
const { fail, questionShown, quitRun, runTest, withDemoRuns } = require('./testSupport');

const WAIT_MS = 120000;
// Slow enough that a second's bytes are a small part of the line's sizes: 16 KiB a second of a
// 4 MB game.
const SEED_RATE = 16384;
// Lines of a measured rate that the test reads, after those of the download's first seconds
// (its first bytes come late: the rate over the first window is still lower than the seed's).
const RATE_LINES = 12;
const RAMP_LINES = 5;

// The process of the local services that run.sh started (its child).
function servicesPid(runPid) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const cmd = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (ppid === runPid && cmd.includes('velkrin_demo_services')) return Number(entry);
    } catch (e) {
      // A process that ended meanwhile.
    }
  }
  return fail('run.sh has no local services process');
}

// Seconds of a "m:ss" or "h:mm:ss" text.
const seconds = (text) => text.split(':').reduce((s, part) => s * 60 + Number(part), 0);
const bytes = (n, unit) => Number(n) * 1024 ** ['B', 'KB', 'MB', 'GB'].indexOf(unit);

// Rate (bytes a second) and time left (seconds) of the line under the bar, null for what it
// does not give.
function lineFigures(line) {
  const rate = line.match(/ · ([0-9.]+) (B|KB|MB|GB)\/s · /);
  const left = line.match(/ · (\d+(?::\d\d)+) left · /);
  return { rate: rate ? bytes(rate[1], rate[2]) : null, left: left ? seconds(left[1]) : null };
}

// The rates and times left of consecutive lines: each rate within a factor of four of the
// seed's, each time left known and within a quarter (or ten seconds) of the one before.
function checkSteady(lines, where) {
  let before = null;
  for (const line of lines) {
    const { rate, left } = lineFigures(line);
    if (rate === null || rate < SEED_RATE / 4 || rate > SEED_RATE * 4) {
      fail(`${where}: the rate is not the seed's ${SEED_RATE} B/s: ${JSON.stringify(line)} (lines: ${JSON.stringify(lines)})`);
    }
    if (left === null) fail(`${where}: no time left: ${JSON.stringify(line)} (lines: ${JSON.stringify(lines)})`);
    if (before !== null && Math.abs(left - before) > Math.max(10, before / 4)) {
      fail(`${where}: the time left jumps from ${before} s to ${left} s (lines: ${JSON.stringify(lines)})`);
    }
    before = left;
  }
}

async function main() {
  const build = process.argv[2];
  if (!build) fail('usage: node demoRate.test.js <build folder>');
  await withDemoRuns({ build, name: 'velkrin-demo-rate', waitMs: WAIT_MS }, async ({ startRun, openPage }) => {
    const run = startRun({ mb: 4, seedRate: SEED_RATE });
    const { terminal, waitLine, waitError } = run;
    const servicesLine = await waitLine((l) => l.startsWith('Local services:'), 'the local services');
    const seedUrl = servicesLine.match(/web seed (http:\/\/127\.0\.0\.1:\d+\/)/)[1];
    const { url } = await run.liveView();
    await waitLine((l) => l.includes('press install on the page to start'), 'that the job waits for the button');

    const page = await openPage(url, { width: 1280, height: 800 });
    await page.waitForSelector('#btn_install:not([disabled])');
    // Every text the line under the bar shows from now on.
    await page.evaluate(() => {
      const line = document.querySelector('#net_status');
      window.lines = [];
      new MutationObserver(() => {
        if (window.lines[window.lines.length - 1] !== line.textContent) window.lines.push(line.textContent);
      }).observe(document.documentElement, { subtree: true, childList: true, characterData: true });
    });
    const linesSince = (n) => page.evaluate((from) => window.lines.slice(from), n);
    const lineCount = () => page.evaluate(() => window.lines.length);
    await page.click('#btn_install');
    await waitLine((l) => l.includes('install: Downloading'), 'the start of the download');

    // The rate: once it is measured and the download's first seconds are over, RATE_LINES lines
    // each a second.
    await page.waitForFunction(() => window.lines.some((l) => / · [0-9.]+ (B|KB|MB|GB)\/s · /.test(l)));
    const firstRated = await page.evaluate(() => window.lines.findIndex((l) => / · [0-9.]+ (B|KB|MB|GB)\/s · /.test(l)));
    await page.waitForFunction((n) => window.lines.length >= n, {}, firstRated + RAMP_LINES + RATE_LINES);
    checkSteady(await linesSince(firstRated + RAMP_LINES), 'the page');
    // The terminal's lines of the same time: "install 3%  16.0 KB/s  peers 0  web seeds 1  left 4:02  (...)".
    const measured = terminal.filter((l) => / install \d+% {2}[0-9.]+ (B|KB|MB|GB)\/s /.test(l)).slice(RAMP_LINES)
      .map((l) => l.replace(/^ *install \d+% {2}([0-9.]+ \S+\/s) .* left (\S+) .*$/, ' · $1 · $2 left · '));
    if (measured.length < RATE_LINES / 2) fail(`the terminal gave ${measured.length} measured lines`);
    checkSteady(measured, 'the terminal');

    // The question before Quit names the bar's figure of the moment while the download goes on.
    const percent = () => page.$eval('#progress_text', (e) => e.textContent);
    await page.click('#btn_quit');
    await questionShown(page, true);
    const asked = await percent();
    const question = await page.$eval('#confirm_text', (e) => e.textContent);
    if (!question.includes(`(${asked})`)) fail(`the question (${question}) does not name the bar's ${asked}`);
    await page.waitForFunction((p) => document.querySelector('#progress_text').textContent !== p, {}, asked);
    const follows = await page.waitForFunction(() => {
      const p = document.querySelector('#progress_text').textContent;
      return document.querySelector('#confirm_text').textContent.includes(`(${p})`);
    }, { timeout: 10000 }).then(() => true, () => false);
    if (!follows) {
      fail(`the question says ${JSON.stringify(await page.$eval('#confirm_text', (e) => e.textContent))} ` +
        `while the bar shows ${await percent()}`);
    }
    await page.click('#confirm_no');
    await questionShown(page, false);

    // The web seed stops: once nothing has come for a while, the line and the terminal say that
    // no source is reachable and why, and the launcher keeps trying.
    const services = servicesPid(run.child.pid);
    process.kill(services, 'SIGUSR1');
    await waitError((l) => l.includes('the web seed stopped'), 'that the web seed stopped');
    const reason = `no web seed or peer reachable: ${seedUrl}`;
    const gone = await page.waitForFunction((r) => window.lines.find((l) => l.includes(r)), {}, reason)
      .then((h) => h.jsonValue(), () => fail(`the line never said "${reason}: ..." (it says ` +
        `${JSON.stringify(terminal[terminal.length - 1])})`));
    // The seed's port refuses new connections; one that was open when it stopped may have been
    // reset instead, and that is the last reason a source gave.
    const SEED_GONE = '(connection refused|connection reset by peer)';
    if (!new RegExp(`: ${SEED_GONE}; trying again$`).test(gone)) fail(`the line says ${JSON.stringify(gone)}`);
    // All of it shows: the line is one row that cuts what passes its width.
    const cut = await page.$eval('#progress_line', (e) => e.scrollWidth > e.clientWidth);
    if (cut) fail(`the line is cut: ${JSON.stringify(gone)}`);
    const goneLine = await waitLine((l) => l.includes(reason), 'that no source is reachable');
    if (!new RegExp(`^ *install \\d+% {2}no web seed or peer reachable: \\S+: ${SEED_GONE}; trying again {2}\\(`).test(goneLine)) {
      fail(`the terminal says ${JSON.stringify(goneLine)}`);
    }
    if ((await page.$eval('#status', (e) => e.textContent)) !== 'Downloading') fail('the download did not go on');

    // The seed comes back on its port: the download carries on with a measured rate.
    const beforeBack = await lineCount();
    process.kill(services, 'SIGUSR2');
    await waitError((l) => l.includes('the web seed listens again'), 'that the web seed listens again');
    await page.waitForFunction((n) => window.lines.slice(n).some((l) => {
      const m = l.match(/ · ([0-9.]+) (B|KB|MB|GB)\/s · /);
      return m && Number(m[1]) > 0;
    }), { timeout: 180000 }, beforeBack).catch(() => fail('the download did not carry on when the web seed came back'));

    await quitRun(page, run, true);
    console.log('demo rate: all checks passed');
  });
}

runTest(main);
