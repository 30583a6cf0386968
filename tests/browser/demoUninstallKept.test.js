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

const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { fail, launchChromium, lineWatcher, runTest } = require('./testSupport');

const WAIT_MS = 120000;
// Bytes a second on each connection in the first run: the first piece (1 MB) takes seconds,
// so the pause comes well before the game's 4 MB are there.
const FIRST_RATE = 262144;

async function main() {
  const build = process.argv[2];
  if (!build) fail('usage: node demoUninstallKept.test.js <build folder>');
  const source = path.resolve(__dirname, '..', '..');
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'velkrin-demo-kept-'));
  const folder = path.join(tmp, 'run');
  const game = path.join(folder, 'demo');
  let browser;
  let run = null;

  // One attended run.sh into the folder, its terminal watched; its page opened.
  const startRun = async (rate) => {
    const env = {
      ...process.env,
      VELKRIN_DEMO_SKIP_BUILD: '1',
      BUILD_DIR: build,
      VELKRIN_DEMO_CACHE: path.join(tmp, 'cache'),
      VELKRIN_DEMO_MB: '4',
      VELKRIN_DEMO_SEED_RATE: String(rate),
    };
    const child = spawn('bash', [path.join(source, 'scripts/run.sh'), folder], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    const exit = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    const waitLine = lineWatcher(child.stdout, 'run.sh', WAIT_MS);
    run = { child, exit, waitLine, ended: false };
    const viewLine = await waitLine((l) => /Live view: http:\/\/127\.0\.0\.1:\d+\//.test(l), 'the live view URL');
    const page = await browser.newPage();
    page.setDefaultTimeout(WAIT_MS);
    await page.goto(viewLine.match(/(http:\/\/127\.0\.0\.1:\d+\/\S*)/)[1]);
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
    const { code, signal } = await run.exit;
    run.ended = true;
    if (code !== 0) fail(`run.sh ended with ${code ?? signal}`);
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

  try {
    browser = await launchChromium(path.join(tmp, 'chromium'));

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
  } catch (e) {
    const logs = path.join(folder, 'logs');
    for (const name of fs.existsSync(logs) ? fs.readdirSync(logs) : []) {
      console.log(`---- ${name}`);
      console.log(fs.readFileSync(path.join(logs, name), 'utf8').split('\n').slice(-150).join('\n'));
    }
    throw e;
  } finally {
    if (browser) await browser.close();
    if (run && !run.ended) {
      run.child.kill('SIGTERM');
      await run.exit;
    }
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

runTest(main);
