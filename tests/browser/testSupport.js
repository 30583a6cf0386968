// What the browser tests share: failing with a message, waiting for a line that a program
// they started prints on a stream, starting Debian's chromium, running a test against a host
// program, and running a test's main function.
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

// Runs a test's main function: whatever it throws fails the test, with its stack.
function runTest(main) {
  main().catch((e) => {
    console.error(e && e.stack ? e.stack : e);
    process.exitCode = 1;
  });
}

module.exports = { fail, launchChromium, lineWatcher, runTest, withHost };
