// What the browser tests share: failing with a message, waiting for a line that a program
// they started prints on a stream, starting Debian's chromium, running a test against a host
// program or against attended runs of scripts/run.sh (the demo) with the page's question and
// its Quit, and running a test's main function.
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const puppeteer = require('puppeteer-core');

function fail(message) {
  console.error(`FAIL: ${message}`);
  process.exitCode = 1;
  throw new Error(message);
}

// Echoes each line of `stream` prefixed with `who` and returns waitLine(predicate, what): a
// promise of the first line (seen before or after the call) that passes `predicate`, rejected
// after `waitMs` with "<who> never printed <what>".
function lineWatcher(stream, who, waitMs) {
  const lines = [];
  const waiters = [];
  readline.createInterface({ input: stream }).on('line', (line) => {
    console.log(`${who}: ${line}`);
    lines.push(line);
    for (const w of waiters.splice(0)) {
      if (!w.check()) waiters.push(w);
    }
  });
  return (predicate, what) => new Promise((resolve, reject) => {
    const w = {
      check: () => {
        const found = lines.find(predicate);
        if (found === undefined) return false;
        clearTimeout(w.timer);
        resolve(found);
        return true;
      },
    };
    if (w.check()) return;
    w.timer = setTimeout(() => reject(new Error(`${who} never printed ${what}`)), waitMs);
    waiters.push(w);
  });
}

// Headless chromium ($CHROMIUM or /usr/bin/chromium) with its profile in `profileDir`, kept
// off the network but for the pages the test opens.
function launchChromium(profileDir) {
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    userDataDir: profileDir,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-dev-shm-usage'],
  });
}

// Runs `body({ host, waitLine, openChromium })` against a host program started with `args`: its
// stdin stays open for commands, its stdout is watched for lines (waitLine, `waitMs` each), its
// stderr goes to `stderr` ('inherit' or 'ignore'); openChromium() starts chromium with a scratch
// profile named after `name`. Afterwards chromium is closed, the host's input ended and the
// profile removed; the test fails unless the host exited with 0.
async function withHost({ hostPath, args = [], stderr = 'inherit', name, waitMs }, body) {
  const host = spawn(hostPath, args, { stdio: ['pipe', 'pipe', stderr] });
  const hostExit = new Promise((resolve) => host.on('exit', (code, signal) => resolve({ code, signal })));
  const waitLine = lineWatcher(host.stdout, 'host', waitMs);
  let browser;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), `${name}-chromium-`));
  const openChromium = async () => {
    browser = await launchChromium(profile);
    return browser;
  };
  try {
    await body({ host, waitLine, openChromium });
  } finally {
    if (browser) await browser.close();
    host.stdin.end();
    const { code, signal } = await hostExit;
    fs.rmSync(profile, { recursive: true, force: true });
    if (code !== 0) fail(`host ended with ${code ?? signal}`);
  }
}

// The launcher's logs in `logs`, the last 150 lines of each file, for the reason of a failure.
function printLogs(logs) {
  for (const name of fs.existsSync(logs) ? fs.readdirSync(logs) : []) {
    console.log(`---- ${name}`);
    console.log(fs.readFileSync(path.join(logs, name), 'utf8').split('\n').slice(-150).join('\n'));
  }
}

// Starts scripts/run.sh attended, on the build in `build`, into `folder`, with the demo game's
// cache in `cache` (a game of `mb` MB, sent by the web seed at `seedRate` bytes a second on
// each connection). The run it returns has `child`; `terminal`, the lines of its stdout so far;
// waitLine and waitError, which wait (`waitMs` each) for a line of its stdout and of its stderr
// (both echoed); liveView(), the line with the live view's address and the address (`url`);
// ends(), which waits for its end and fails unless run.sh ended with 0; stop(), which ends it
// with SIGTERM unless it has ended.
function startDemoRun({ build, folder, cache, mb, seedRate, waitMs }) {
  const env = {
    ...process.env,
    VELKRIN_DEMO_SKIP_BUILD: '1',
    BUILD_DIR: build,
    VELKRIN_DEMO_CACHE: cache,
    VELKRIN_DEMO_MB: String(mb),
    VELKRIN_DEMO_SEED_RATE: String(seedRate),
  };
  const source = path.resolve(__dirname, '..', '..');
  const child = spawn('bash', [path.join(source, 'scripts/run.sh'), folder], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const exit = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const terminal = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => terminal.push(line));
  const waitLine = lineWatcher(child.stdout, 'run.sh', waitMs);
  const waitError = lineWatcher(child.stderr, 'run.sh (stderr)', waitMs);
  let ended = false;
  return {
    child,
    terminal,
    waitLine,
    waitError,
    liveView: async () => {
      const line = await waitLine((l) => /Live view: http:\/\/127\.0\.0\.1:\d+\//.test(l), 'the live view URL');
      return { line, url: line.match(/(http:\/\/127\.0\.0\.1:\d+\/\S*)/)[1] };
    },
    ends: async () => {
      const { code, signal } = await exit;
      ended = true;
      if (code !== 0) fail(`run.sh ended with ${code ?? signal}`);
    },
    stop: async () => {
      if (ended) return;
      child.kill('SIGTERM');
      await exit;
    },
  };
}

// Runs `body({ folder, cache, startRun, openChromium, openPage })` for a test of the demo, in a
// scratch folder named after `name`: startRun({ mb, seedRate }) starts run.sh (startDemoRun)
// into `folder`, with the demo game's cache in `cache`; openChromium() starts chromium;
// openPage(url, viewport) opens `url` in a new page of chromium (started if it is not yet),
// of the viewport given if any, whose waits end after `waitMs`. If the body fails, the
// launcher's logs are printed; afterwards chromium is closed, the last run stopped if it has
// not ended, and the scratch folder removed.
async function withDemoRuns({ build, name, waitMs }, body) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), `${name}-`));
  const folder = path.join(tmp, 'run');
  const cache = path.join(tmp, 'cache');
  let browser;
  let run = null;
  const startRun = ({ mb, seedRate }) => {
    run = startDemoRun({ build, folder, cache, mb, seedRate, waitMs });
    return run;
  };
  const openChromium = async () => {
    browser = await launchChromium(path.join(tmp, 'chromium'));
  };
  const openPage = async (url, viewport) => {
    if (!browser) await openChromium();
    const page = await browser.newPage();
    page.setDefaultTimeout(waitMs);
    if (viewport) await page.setViewport(viewport);
    await page.goto(url);
    return page;
  };
  try {
    await body({ folder, cache, startRun, openChromium, openPage });
  } catch (e) {
    printLogs(path.join(folder, 'logs'));
    throw e;
  } finally {
    if (browser) await browser.close();
    if (run) await run.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

// Waits until the page's question (#confirm) shows (`shown` true) or is gone (false).
function questionShown(page, shown) {
  return page.waitForFunction(
    (s) => (getComputedStyle(document.querySelector('#confirm')).display !== 'none') === s, {}, shown);
}

// Presses the page's Quit and, where the page asks first (`asks`), confirms; then waits for the
// run's end: the test fails unless run.sh ended with 0.
async function quitRun(page, run, asks) {
  await page.click('#btn_quit');
  if (asks) {
    await questionShown(page, true);
    await page.click('#confirm_yes');
  }
  await run.ends();
}

// Runs a test's main function: whatever it throws fails the test, with its stack.
function runTest(main) {
  main().catch((e) => {
    console.error(e && e.stack ? e.stack : e);
    process.exitCode = 1;
  });
}

module.exports = { fail, questionShown, quitRun, runTest, withDemoRuns, withHost };
