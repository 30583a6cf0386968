// The README's first command, attended, with a browser as the person: scripts/run.sh starts the
// local services and the launcher from the demo bundle (a 4 MB demo game, the job waiting for
// the install button, as every attended run does); Debian's chromium (driven by puppeteer-core) opens the launcher's live
// view, presses Install, sees the page's progress reach 100% and the job end with version 2.0
// verified, then presses Quit: the launcher's orderly exit, after which run.sh compares the game
// folder with the published 2.0 and ends with 0, and the view says that the launcher has quit.
// On the way it checks the view's title (the page's localized title), that the carousel shows
// one slide, and that the focus element the launcher adds at the first button press neither
// shows nor moves the page.
// Usage: node demoLiveView.test.js <build folder>
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { fail, launchChromium, lineWatcher, runTest } = require('./testSupport');

const WAIT_MS = 120000;

async function main() {
  const build = process.argv[2];
  if (!build) fail('usage: node demoLiveView.test.js <build folder>');
  const source = path.resolve(__dirname, '..', '..');
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'velkrin-demo-view-'));
  const env = {
    ...process.env,
    VELKRIN_DEMO_SKIP_BUILD: '1',
    BUILD_DIR: build,
    VELKRIN_DEMO_CACHE: path.join(tmp, 'cache'),
    VELKRIN_DEMO_MB: '4',
    VELKRIN_DEMO_SEED_RATE: '1048576',
  };
  const run = spawn('bash', [path.join(source, 'scripts/run.sh'), path.join(tmp, 'run')],
    { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const runExit = new Promise((resolve) => run.on('exit', (code, signal) => resolve({ code, signal })));
  const waitLine = lineWatcher(run.stdout, 'run.sh', WAIT_MS);
  readline.createInterface({ input: run.stderr }).on('line', (line) => console.log(`run.sh (stderr): ${line}`));
  let browser;
  let ended = false;
  try {
    const viewLine = await waitLine((l) => /Live view: http:\/\/127\.0\.0\.1:\d+\//.test(l), 'the live view URL');
    const url = viewLine.match(/(http:\/\/127\.0\.0\.1:\d+\/\S*)/)[1];
    // Attended, the job waits for the page's button, and the terminal says so beside the URL.
    if (!viewLine.includes('press Install to start')) fail(`no hint beside the URL: ${viewLine}`);
    await waitLine((l) => l.includes('press install on the page to start'), 'that the job waits for the button');

    browser = await launchChromium(path.join(tmp, 'chromium'));
    const page = await browser.newPage();
    page.setDefaultTimeout(WAIT_MS);
    await page.goto(url);
    await page.waitForSelector('#btn_install');
    const title = await page.title();
    if (title !== 'Velkrin demo launcher') fail(`the view's title is ${JSON.stringify(title)}`);
    const slidesShown = await page.$$eval('#carousel .slide',
      (els) => els.filter((e) => getComputedStyle(e).display !== 'none').length);
    if (slidesShown !== 1) fail(`the carousel shows ${slidesShown} slides`);
    const installTop = () => page.$eval('#btn_install', (e) => e.getBoundingClientRect().top);
    const topBefore = await installTop();
    // Nothing is installed yet: only Install (and Quit) make sense.
    await page.waitForSelector('#btn_check[disabled]');
    await page.waitForSelector('#btn_uninstall[disabled]');
    // Every text the progress shows from now on (the whole document is watched).
    await page.evaluate(() => {
      const progress = () => { const e = document.querySelector('#progress_text'); return e ? e.textContent : ''; };
      window.progressTexts = [progress()];
      new MutationObserver(() => window.progressTexts.push(progress()))
        .observe(document.documentElement, { subtree: true, childList: true, characterData: true });
    });

    await page.click('#btn_install');
    await waitLine((l) => l.includes('button: install'), 'that the install button reached the script');
    // The button press gave the focus to the launcher's focus element, now the body's first child.
    await page.waitForFunction(() => document.body.firstElementChild.tagName === 'INPUT');
    const sink = await page.$eval('body > input:first-child', (e) => {
      const r = e.getBoundingClientRect();
      return { width: r.width, height: r.height, opacity: getComputedStyle(e).opacity };
    });
    if (sink.width !== 0 || sink.height !== 0 || sink.opacity !== '0') fail(`the focus element shows: ${JSON.stringify(sink)}`);
    const topAfter = await installTop();
    if (topAfter !== topBefore) fail(`the page moved by ${topAfter - topBefore} px when the focus element came`);
    await waitLine((l) => l.includes('download done'), 'the end of the download');
    await waitLine((l) => l.includes('DONE: version 2.0'), 'the end of the job');
    const seen = await page.evaluate(() => window.progressTexts.filter((t, i, a) => i === 0 || t !== a[i - 1]));
    console.log(`progress texts seen: ${seen.join(' ')}`);
    if (!seen.includes('100%')) fail('the page never showed the progress at 100%');
    await page.waitForFunction(() => document.querySelector('#status').textContent.includes('(2.0)'));

    await page.click('#btn_quit');
    const { code, signal } = await runExit;
    ended = true;
    if (code !== 0) fail(`run.sh ended with ${code ?? signal}`);
    await page.waitForFunction(() => {
      const e = document.getElementById('uk-ended');
      return e !== null && /quit/.test(e.textContent);
    });
    await waitLine((l) => l.startsWith('The demo game is installed, updated to version 2.0 and verified in'),
      'its final line');
    console.log('demo live view: all checks passed');
  } catch (e) {
    // The launcher's log, for the reason.
    const logs = path.join(tmp, 'run', 'logs');
    for (const name of fs.existsSync(logs) ? fs.readdirSync(logs) : []) {
      console.log(`---- ${name}`);
      console.log(fs.readFileSync(path.join(logs, name), 'utf8').split('\n').slice(-150).join('\n'));
    }
    throw e;
  } finally {
    if (browser) await browser.close();
    if (!ended) {
      run.kill('SIGTERM');
      await runExit;
    }
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

runTest(main);
