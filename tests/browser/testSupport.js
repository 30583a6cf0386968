// What the browser tests share: failing with a message, and waiting for a line that a program
// they started prints on a stream.
'use strict';

const readline = require('readline');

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

module.exports = { fail, lineWatcher };
