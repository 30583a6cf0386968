// What an uninstall leaves, told to the person, and what the next run into the same folder says
// of it: scripts/run.sh attended with a small demo game; chromium is the person. In this order:
// - the first run: Install, paused at its first progress figure, then Quit: version 1.0's
//   manifest and a part of its files stay, which the next run carries on with;
// - the next run: Uninstall of that part, with a file of the person's in the game folder: the
//   game's files go, the manifest and the person's file stay, the line under the bar and the
//   terminal say that they do; after Quit, run.sh's last line says the game was uninstalled;
// - the run after it: the kept manifest names no installed game: the status says the game is
//   not installed, with Install enabled and Check files and Uninstall disabled. Install then
//   does the whole job as a fresh install, which leaves no note of the install behind, and an
//   Uninstall after that job keeps the same files and says so.
// Usage: node demoUninstallKept.test.js <build folder>
'use strict';

const fs = require('fs');
const path = require('path');
const { fail, runTest, withDemoRuns } = require('./testSupport');

const WAIT_MS = 120000;
// Bytes a second on each connection in the first run: the first piece (1 MB) takes seconds,
// so the pause comes well before the game's 4 MB are there.
const FIRST_RATE = 262144;

async function main() {
  const build = process.argv[2];
  if (!build) fail('usage: node demoUninstallKept.test.js <build folder>');
  await withDemoRuns({ build, name: 'velkrin-demo-kept', waitMs: WAIT_MS }, async (demo) => {
    const { folder } = demo;
    const game = path.join(folder, 'demo');
    let run = null;

    // One attended run.sh into the folder, its terminal watched; its page opened.
    const startRun = async (rate) => {
      run = demo.startRun({ mb: 4, seedRate: rate });
      const { url } = await run.liveView();
      const page = await demo.openPage(url);
      await page.waitForSelector('#btn_quit:not([disabled])');
      return page;
    };
    const text = (page, selector) => page.$eval(selector, (e) => e.textContent);
    const enabled = (page, id) => page.$eval(`#${id}`, (e) => !e.disabled);
    const quit = async (page, asks) => {
      await page.click('#btn_quit');
      if (asks) {
        await page.waitForSelector('#confirm_yes:not([disabled])');
        await page.click('#confirm_yes');
      }
      await run.ends();
      await page.close();
    };
    // Uninstall and its confirmation, with a file of the person's in the game folder: the game's
    // files go, the manifest and that file stay, and the page and the terminal say so.
    const uninstallKeeps = async (page) => {
      fs.writeFileSync(path.join(game, 'notes.txt'), 'mine\n');
      await page.waitForSelector('#btn_uninstall:not([disabled])');
      await page.click('#btn_uninstall');
      await page.waitForSelector('#confirm_yes:not([disabled])');
      await page.click('#confirm_yes');
      const done = await run.waitLine((l) => l.includes('uninstall done'), 'the uninstall');
      await page.waitForFunction(() => document.querySelector('#status').textContent === 'The game is not installed');
      const line = await text(page, '#net_status');

      const left = ['bin/demo.bin', 'content/base.pak', 'readme.txt'].filter((f) => fs.existsSync(path.join(game, f)));
      if (left.length) fail(`the game's files are still there: ${left.join(', ')}`);
      if (!fs.existsSync(path.join(game, 'demo.vyp')) || !fs.existsSync(path.join(game, 'notes.txt'))) {
        fail(`the manifest or the person's file went: ${fs.readdirSync(game).join(', ')}`);
      }
      if (line !== 'Kept: the manifests and the files that are not the game\'s') fail(`the line under the bar: ${line}`);
      if (done !== `  uninstall done; kept in ${game}: the manifests and the files that are not the game's`) {
        fail(`the terminal: ${done}`);
      }
    };

    await demo.openChromium();

    // ---- the first run: the install, paused at its first progress figure, then quit.
    let page = await startRun(FIRST_RATE);
    await page.waitForSelector('#btn_install:not([disabled])');
    await page.click('#btn_install');
    await page.waitForFunction(() => document.querySelector('#progress').value > 0);
    await page.click('#btn_pause');
    await run.waitLine((l) => / install paused at \d+%/.test(l), 'that the install paused');
    await quit(page, true);
    await run.waitLine((l) => l.includes(': the install of version 1.0 stopped'), 'that the install stopped');

    // ---- the next run: it carries on with the part; Uninstall removes it.
    page = await startRun(0);
    await uninstallKeeps(page);
    await quit(page, false);
    const last = await run.waitLine((l) => l.startsWith('The launcher was quit'), 'its last line');
    if (last !== `The launcher was quit before the job was done: the game was uninstalled from ${game}; ` +
        `the next run into ${folder} starts with no game installed; the launcher's logs are in ${folder}/logs, ` +
        `those of earlier runs in ${folder}/earlier-logs`) {
      fail(`after the uninstall run.sh says: ${last}`);
    }

    // ---- the run after it: the kept manifest names no installed game.
    page = await startRun(0);
    await page.waitForFunction(() => document.querySelector('#status').textContent !== '');
    const status = await text(page, '#status');
    if (status !== 'The game is not installed') fail(`the status after an uninstall is ${JSON.stringify(status)}`);
    for (const [id, on] of [['btn_install', true], ['btn_check', false], ['btn_uninstall', false], ['btn_pause', false]]) {
      if ((await enabled(page, id)) !== on) fail(`${id} is ${on ? 'disabled' : 'enabled'} after an uninstall`);
    }
    // Install: the whole job, from nothing; the note of the install goes with its end.
    await page.click('#btn_install');
    await run.waitLine((l) => l.includes('DONE: version 2.0'), 'the end of the job');
    if (fs.existsSync(path.join(game, 'demo_install.blk'))) fail('the job left the note of its install in the game folder');
    await uninstallKeeps(page);
    await quit(page, false);
    const end = await run.waitLine((l) => l.startsWith('The job was done'), 'its last line');
    if (!end.startsWith(`The job was done; the game folder ${game} holds what the page's buttons left there`)) {
      fail(`after the job and an uninstall run.sh says: ${end}`);
    }
    console.log('demo uninstall kept: all checks passed');
  });
}

runTest(main);
