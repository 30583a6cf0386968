// What the browser tests share: failing with a message, waiting for a line that a program
// they started prints on a stream, and starting Debian's chromium.
'use strict';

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

module.exports = { fail, launchChromium, lineWatcher };
