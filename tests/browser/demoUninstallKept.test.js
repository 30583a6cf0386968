// What an uninstall leaves, told to the person: scripts/run.sh attended with a small demo game;
// chromium presses Install on the launcher's live view and, once the job is done and a file of
// the person's lies in the game folder, Uninstall and its confirmation. The game's files go; the
// manifest and the person's file stay, and the line under the bar and the terminal say that they
// do.
// Usage: node demoUninstallKept.test.js <build folder>
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { fail, launchChromium, lineWatcher, runTest } = require('./testSupport');

const WAIT_MS = 120000;

async function main() {
  const build = process.argv[2];
  if (!build) fail('usage: node demoUninstallKept.test.js <build folder>');
  const source = path.resolve(__dirname, '..', '..');
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'velkrin-demo-kept-'));
  const game = path.join(tmp, 'run', 'demo');
  const env = {
    ...process.env,
    VELKRIN_DEMO_SKIP_BUILD: '1',
    BUILD_DIR: build,
    VELKRIN_DEMO_CACHE: path.join(tmp, 'cache'),
    VELKRIN_DEMO_MB: '4',
  };
  const run = spawn('bash', [path.join(source, 'scripts/run.sh'), path.join(tmp, 'run')],
    { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const runExit = new Promise((resolve) => run.on('exit', (code, signal) => resolve({ code, signal })));
  const waitLine = lineWatcher(run.stdout, 'run.sh', WAIT_MS);
  let browser;
  try {
    const viewLine = await waitLine((l) => /Live view: http:\/\/127\.0\.0\.1:\d+\//.test(l), 'the live view URL');
    browser = await launchChromium(path.join(tmp, 'chromium'));
    const page = await browser.newPage();
    page.setDefaultTimeout(WAIT_MS);
    await page.goto(viewLine.match(/(http:\/\/127\.0\.0\.1:\d+\/\S*)/)[1]);
    await page.waitForSelector('#btn_install:not([disabled])');
    await page.click('#btn_install');
    await waitLine((l) => l.includes('DONE: version 2.0'), 'the end of the job');
    fs.writeFileSync(path.join(game, 'notes.txt'), 'mine\n');

    await page.waitForSelector('#btn_uninstall:not([disabled])');
    await page.click('#btn_uninstall');
    await page.waitForSelector('#confirm_yes:not([disabled])');
    await page.click('#confirm_yes');
    const done = await waitLine((l) => l.includes('uninstall done'), 'the uninstall');
    await page.waitForFunction(() => document.querySelector('#status').textContent === 'The game is not installed');
    const line = await page.$eval('#net_status', (e) => e.textContent);

    if (fs.existsSync(path.join(game, 'bin', 'demo.bin'))) fail('the game\'s files are still there');
    if (!fs.existsSync(path.join(game, 'demo.vyp')) || !fs.existsSync(path.join(game, 'notes.txt'))) {
      fail(`the manifest or the person's file went: ${fs.readdirSync(game).join(', ')}`);
    }
    if (line !== 'Kept: the manifests and the files that are not the game\'s') fail(`the line under the bar: ${line}`);
    if (done !== `  uninstall done; kept in ${game}: the manifests and the files that are not the game's`) {
      fail(`the terminal: ${done}`);
    }

    await page.click('#btn_quit');
    const { code, signal } = await runExit;
    if (code !== 0) fail(`run.sh ended with ${code ?? signal}`);
  } finally {
    if (browser) await browser.close();
    run.kill('SIGTERM');
    await runExit;
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

runTest(main);
