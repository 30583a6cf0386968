// A first install stopped partway and what the next run into the same folder tells the person:
// scripts/run.sh attended with a small demo game (18 MB: six files of 3 MB, so that the first
// file still takes seconds at the seed's set rate); Debian's chromium (puppeteer-core) is the
// person. In this order:
// - the first run: Install; every total the page and the terminal show is the game's size, the
//   bytes this transfer fetches, from its first line on; Pause at the first progress figure
//   above 0 (nothing more arrives, so only the first file is begun), then Quit, which stops it;
// - the next run into the folder: the page's status says that the install of version 1.0
//   stopped at the percentage the first run's last line named and that Install carries it on,
//   with Install, Check files and Uninstall enabled;
// - Check files there: the terminal and the page count the files that were missing or
//   differed (taken from the folder before the check), the repair's total stays the same in
//   every line and at its end, and the status then says that version 1.0 is installed, as
//   run.sh's last line does.
// Usage: node demoStoppedInstall.test.js <build folder>
'use strict';

const fs = require('fs');
const path = require('path');
const { fail, quitRun, runTest, withDemoRuns } = require('./testSupport');

const WAIT_MS = 120000;
const GAME_MB = 18;
// Bytes a second on each connection. The first run's: less than a piece (1 MB) a second, so
// that a network report comes while the first piece is on its way (its bytes have come, but
// count only once the piece is whole) and the first figure above 0 comes well before the
// first file (3 MB) is done. The next run's repair is quicker.
const FIRST_RATE = 786432;
const REPAIR_RATE = 4718592;

// "12.3 MB" as the page writes a byte count.
function sizeText(bytes) {
  const units = ['B', 'KB', 'MB', 'GB'];
  let unit = 0;
  while (unit < 3 && bytes >= 1024) {
    bytes /= 1024;
    ++unit;
  }
  const tenths = Math.floor(bytes * 10 + 0.5);
  return `${Math.floor(tenths / 10)}.${tenths % 10} ${units[unit]}`;
}

// The totals of a transfer's lines: the page's "<got> of <total> · …", the terminal's "(<got> / <total>)".
const pageTotal = (line) => (line.match(/^[0-9.]+ [KMG]?B of ([0-9.]+ [KMG]?B) · /) || [])[1];
const terminalTotal = (line) => (line.match(/\(([0-9.]+ [KMG]?B) \/ ([0-9.]+ [KMG]?B)\)$/) || [])[2];

async function main() {
  const build = process.argv[2];
  if (!build) fail('usage: node demoStoppedInstall.test.js <build folder>');
  await withDemoRuns({ build, name: 'velkrin-demo-stopped', waitMs: WAIT_MS }, async (demo) => {
    const game = path.join(demo.folder, 'demo');
    let run = null;

    // One attended run.sh into the folder, its terminal watched; the page opened once the news came.
    const startRun = async (rate) => {
      run = demo.startRun({ mb: GAME_MB, seedRate: rate });
      const { url } = await run.liveView();
      await run.waitLine((l) => l.includes('news items'), 'the news');
      const page = await demo.openPage(url, { width: 1280, height: 800 });
      await page.waitForSelector('#btn_install');
      // Every line under the bar from now on.
      await page.evaluate(() => {
        const line = () => document.querySelector('#net_status').textContent;
        window.lines = [line()];
        new MutationObserver(() => {
          if (line() !== window.lines[window.lines.length - 1]) window.lines.push(line());
        }).observe(document.documentElement, { subtree: true, childList: true, characterData: true });
      });
      return page;
    };
    const text = (page, selector) => page.$eval(selector, (e) => e.textContent);
    const enabled = (page, id) => page.$eval(`#${id}`, (e) => !e.disabled);
    const quit = async (page, asks) => {
      await quitRun(page, run, asks);
      await page.close();
    };

    await demo.openChromium();

    // ---- the first run: the install, paused at its first progress figure, then quit.
    let page = await startRun(FIRST_RATE);
    const files = JSON.parse(fs.readFileSync(path.join(demo.cache, 'demo.json'), 'utf8')).files.map((f) => ({
      path: f.path, size: f.size ?? Buffer.byteLength(f.data), mtime: f.mtime,
    }));
    const gameSize = sizeText(files.reduce((sum, f) => sum + f.size, 0));
    await page.click('#btn_install');
    await page.waitForFunction(() => document.querySelector('#progress').value > 0);
    await page.click('#btn_pause');
    const pausedLine = await run.waitLine((l) => / install paused at \d+%/.test(l), 'that the install paused');
    // The total of every line is the game's size: nothing of it was there.
    const firstLines = (await page.evaluate(() => window.lines)).filter((l) => / of /.test(l));
    const firstTerminal = run.terminal.filter((l) => /^ {2}install \d+% /.test(l));
    if (!firstTerminal.length) fail('the first run printed no progress line before the pause');
    for (const [line, total] of [...firstLines.map((l) => [l, pageTotal(l)]), ...firstTerminal.map((l) => [l, terminalTotal(l)])]) {
      if (total !== gameSize) fail(`a fresh install of ${gameSize} shows the total ${total}: ${line}`);
    }
    await quit(page, true);
    const firstLast = await run.waitLine((l) => l.startsWith('The launcher was quit'), 'its last line');
    const stopped = firstLast.match(/the install of version 1\.0 stopped at (\d+)%;/);
    if (!stopped) fail(`the first run's last line says no percentage: ${firstLast}`);
    if (!pausedLine.includes(` at ${stopped[1]}%`)) fail(`the run stopped at ${stopped[1]}%, the pause said ${pausedLine}`);
    // What the check will find: the files missing, or of another size or time than the manifest's.
    const differ = files.filter((f) => {
      const at = path.join(game, f.path);
      if (!fs.existsSync(at)) return true;
      const st = fs.statSync(at);
      return st.size !== f.size || Math.floor(st.mtimeMs / 1000) !== f.mtime;
    }).length;

    // ---- the next run: the status says where the install stopped; the buttons follow.
    page = await startRun(REPAIR_RATE);
    const status = await text(page, '#status');
    const expected = `The install of version 1.0 stopped at ${stopped[1]}%: Install carries it on`;
    if (status !== expected) fail(`the status after a stopped install is ${JSON.stringify(status)}, not ${JSON.stringify(expected)}`);
    for (const id of ['btn_install', 'btn_check', 'btn_uninstall']) {
      if (!(await enabled(page, id))) fail(`${id} is disabled after a stopped install`);
    }
    if (await enabled(page, 'btn_pause')) fail('Pause is enabled with nothing under way');

    // Check files: it counts what differed and repairs it, with one total throughout.
    await page.click('#btn_check');
    const differLine = await run.waitLine((l) => l.includes(' from the manifest, repairing'), 'what the check found');
    const counted = differ === 1 ? '1 file' : `${differ} files`;
    if (differLine !== `  check: ${counted} ${differ === 1 ? 'differs' : 'differ'} from the manifest, repairing`) {
      fail(`the check of a stopped install (${counted} missing or different) says: ${differLine}`);
    }
    const repaired = await run.waitLine((l) => l.includes(' repaired, '), 'what the repair did');
    if (repaired !== `  check: ${counted} repaired, ${files.length} files match their sizes and times`) {
      fail(`the repair of ${counted} says: ${repaired}`);
    }
    await page.waitForFunction(() => document.querySelector('#status').textContent === 'Version 1.0 of the game is installed');
    const end = await text(page, '#net_status');
    if (end !== `${counted} repaired · ${files.length} files match their sizes and times`) fail(`the page says ${JSON.stringify(end)}`);
    const repairTerminal = run.terminal.filter((l) => /^ {2}repair \d+% /.test(l) && terminalTotal(l))
      .map((l) => [l, terminalTotal(l)]);
    const repairPage = (await page.evaluate(() => window.lines)).filter((l) => / of |downloaded in/.test(l))
      .map((l) => [l, pageTotal(l) || (l.match(/^([0-9.]+ [KMG]?B) downloaded in/) || [])[1]]);
    const doneLine = run.terminal.find((l) => l.startsWith('  repair done in '));
    if (!doneLine) fail('the repair printed no end');
    const totals = [...repairTerminal, ...repairPage, [doneLine, (doneLine.match(/\(([0-9.]+ [KMG]?B)\)$/) || [])[1]]];
    if (totals.length < 3) fail(`the repair showed too few lines: ${JSON.stringify(totals)}`);
    if (totals.some(([, total]) => total !== totals[0][1])) fail(`the repair's total changes: ${JSON.stringify(totals)}`);
    // The terminal's last line agrees: the game is whole.
    await quit(page, false);
    const last = await run.waitLine((l) => l.startsWith('The launcher was quit'), 'its last line');
    if (!last.includes(`: version 1.0 is installed in ${game}; `)) fail(`after the repair run.sh says: ${last}`);
    console.log('demo stopped install: all checks passed');
  });
}

runTest(main);
