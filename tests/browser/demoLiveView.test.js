// The README's first command, attended, with a browser as the person: scripts/run.sh starts the
// local services and the launcher from the demo bundle (a 4 MB demo game served at 1 MB/s, the
// job waiting for the install button, as every attended run does); Debian's chromium (driven by
// puppeteer-core) opens the launcher's live view and checks, in this order:
// - the window: at the size the launcher fitted, centred in a 1920 and a 1280 px wide browser,
//   scaled down in a 480 px one as far as keeps its text readable (it scrolls sideways there),
//   the page's content inside it; the view's title, the carousel showing one slide, the first
//   news title at once; news texts beside their dates;
// - Install: the focus element the launcher adds at the first button press neither shows nor
//   moves the page; the bar and its line at the start, the middle, a pause (held for a few of
//   the launcher's network reports, which print nothing then) and the end of the download, and
//   at every change in between: one figure, 100% only with the line that says how the action
//   ended; the job ends with version 2.0 and what the last check found;
// - Uninstall asks first: Cancel changes nothing, the confirmation uninstalls;
// - Quit during a (paused) download asks first: Cancel changes nothing, the confirmation ends
//   the launcher in order; run.sh ends with 0 and the view says that the launcher has quit.
// Usage: node demoLiveView.test.js <build folder>
'use strict';

const fs = require('fs');
const path = require('path');
const { fail, questionShown, quitRun, runTest, withDemoRuns } = require('./testSupport');

const WAIT_MS = 120000;
// Long enough for at least two of the launcher's network reports (one a second).
const PAUSE_HELD_MS = 2500;

// The window size the launcher fitted, from its log ("Sciter content size WxH").
async function fittedSize(logs) {
  const end = Date.now() + WAIT_MS;
  while (Date.now() < end) {
    for (const name of fs.existsSync(logs) ? fs.readdirSync(logs) : []) {
      const m = fs.readFileSync(path.join(logs, name), 'utf8').match(/Sciter content size (\d+)x(\d+)/);
      if (m) return { width: Number(m[1]), height: Number(m[2]) };
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  return fail('the launcher logged no fitted size');
}

async function main() {
  const build = process.argv[2];
  if (!build) fail('usage: node demoLiveView.test.js <build folder>');
  await withDemoRuns({ build, name: 'velkrin-demo-view', waitMs: WAIT_MS }, async ({ folder, startRun, openPage }) => {
    const run = startRun({ mb: 4, seedRate: 1048576 });
    const { terminal, waitLine } = run;
    const { line: viewLine, url } = await run.liveView();
    // Attended, the job waits for the page's button, and the terminal says so beside the URL.
    if (!viewLine.includes('press Install to start')) fail(`no hint beside the URL: ${viewLine}`);
    await waitLine((l) => l.includes('press install on the page to start'), 'that the job waits for the button');
    await waitLine((l) => l.includes('news items'), 'the news');
    const fitted = await fittedSize(path.join(folder, 'logs'));

    const page = await openPage(url, { width: 1920, height: 1080 });
    await page.waitForSelector('#btn_install');
    const title = await page.title();
    if (title !== 'Velkrin demo launcher') fail(`the view's title is ${JSON.stringify(title)}`);

    // The window at the size the launcher fitted: centred where the browser is wider, scaled
    // down where it is narrower, the page's content inside it.
    // (A resize reaches the page at its next frame.)
    const nextFrame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const windowIn = (width, height) => page.setViewport({ width, height }).then(nextFrame).then(() => page.evaluate(() => {
      const r = document.documentElement.getBoundingClientRect();
      const cut = Array.from(document.body.querySelectorAll('*')).filter((e) => {
        if (e.closest('#confirm')) return false;
        const b = e.getBoundingClientRect();
        return b.width > 0 && b.height > 0 &&
          (b.left < r.left - 0.5 || b.right > r.right + 0.5 || b.top < r.top - 0.5 || b.bottom > r.bottom + 0.5);
      }).map((e) => e.id || e.className || e.tagName);
      const scroller = document.scrollingElement;
      return { left: r.left, right: innerWidth - r.right, top: r.top, bottom: innerHeight - r.bottom,
        width: r.width, height: r.height, cut, scrollsSideways: scroller.scrollWidth > scroller.clientWidth };
    }));
    for (const [width, height] of [[1920, 1080], [1280, 800]]) {
      const w = await windowIn(width, height);
      const where = `at ${width} px: ${JSON.stringify(w)}`;
      if (Math.abs(w.width - fitted.width) > 0.5 || Math.abs(w.height - fitted.height) > 0.5) {
        fail(`the window is not the ${fitted.width}x${fitted.height} the launcher fitted ${where}`);
      }
      if (Math.abs(w.left - w.right) > 1 || Math.abs(w.top - w.bottom) > 1) fail(`the window is not centred ${where}`);
      if (w.cut.length) fail(`the window cuts ${w.cut.join(', ')} ${where}`);
    }
    // Narrower: zoomed out, but no further than shows the page's smallest text, the 12 px line
    // under the bar, at 11 px; the rest of the window is a scroll away.
    const narrow = await windowIn(480, 800);
    narrow.lineText = await page.$eval('#net_status', (e) => parseFloat(getComputedStyle(e).fontSize) * e.currentCSSZoom);
    if (narrow.left < 0 || !narrow.scrollsSideways || narrow.width >= fitted.width || narrow.cut.length ||
        !(narrow.lineText >= 11 - 0.01)) {
      fail(`the window is not readable in a 480 px browser: ${JSON.stringify(narrow)}`);
    }
    if (Math.abs(narrow.width / narrow.height - fitted.width / fitted.height) > 0.01) {
      fail(`the window changed its shape in a 480 px browser: ${JSON.stringify(narrow)}`);
    }
    await page.setViewport({ width: 1280, height: 800 });

    // The carousel shows one slide, the first news title, as soon as the news are there.
    const slides = await page.$$eval('#carousel .slide', (els) =>
      els.filter((e) => getComputedStyle(e).display !== 'none').map((e) => e.textContent));
    const firstNews = await page.$eval('#news .item b', (e) => e.textContent);
    if (slides.length !== 1 || slides[0] !== firstNews) fail(`the carousel shows ${JSON.stringify(slides)}`);
    // A news text that takes two lines stays beside its date.
    const underDates = await page.$$eval('#news .item', (items) => items.filter((item) => {
      const date = item.querySelector('.date').getBoundingClientRect();
      return Array.from(item.querySelector('.text').getClientRects()).some((r) => r.left < date.right);
    }).length);
    if (underDates) fail(`${underDates} news texts run under their dates`);

    const installTop = () => page.$eval('#btn_install', (e) => e.getBoundingClientRect().top);
    const topBefore = await installTop();
    // Nothing is installed yet: only Install (and Quit) make sense.
    await page.waitForSelector('#btn_check[disabled]');
    await page.waitForSelector('#btn_uninstall[disabled]');
    // Every state of the bar and its line from now on (the whole document is watched).
    await page.evaluate(() => {
      const text = (s) => { const e = document.querySelector(s); return e ? e.textContent : ''; };
      const snapshot = () => ({ status: text('#status'), value: document.querySelector('#progress').value,
        percent: text('#progress_text'), line: text('#net_status') });
      window.seen = [snapshot()];
      new MutationObserver(() => {
        const s = snapshot();
        const last = window.seen[window.seen.length - 1];
        if (JSON.stringify(s) !== JSON.stringify(last)) window.seen.push(s);
      }).observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    const now = () => page.evaluate(() => window.seen[window.seen.length - 1]);
    const statusIs = (text) => page.waitForFunction((t) => document.querySelector('#status').textContent === t, {}, text);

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

    // The start of the download: an empty bar.
    await waitLine((l) => l.includes('install: Downloading'), 'the start of the download');
    await statusIs('Downloading');
    const start = await now();
    if (start.value >= 100) fail(`the bar is full at the start of the download: ${JSON.stringify(start)}`);
    // Bar, percentage and sizes of one moment, once the first network report has come and
    // again in the middle of the download.
    const reported = (above) => page.waitForFunction((a) => {
      const v = document.querySelector('#progress').value;
      return v > a && v < 100 && / of /.test(document.querySelector('#net_status').textContent);
    }, {}, above).then(now);
    const bytes = (n, unit) => Number(n) * 1024 ** ['B', 'KB', 'MB', 'GB'].indexOf(unit);
    const sameFigure = (s) => {
      const sizes = s.line.match(/^([0-9.]+) (B|KB|MB|GB) of ([0-9.]+) (B|KB|MB|GB) · /);
      if (!sizes || Math.abs((100 * bytes(sizes[1], sizes[2])) / bytes(sizes[3], sizes[4]) - s.value) > 3) {
        fail(`the line does not say what the bar shows: ${JSON.stringify(s)}`);
      }
    };
    const first = await reported(-1);
    sameFigure(first);
    // A pause (early, so that the download is still under way): the bar and its line stand
    // still and say so, the terminal says "paused" once and nothing more while the launcher's
    // network reports go on; Quit stays where it was.
    const quitLeft = () => page.$eval('#btn_quit', (e) => e.getBoundingClientRect().left);
    const quitBefore = await quitLeft();
    await page.click('#btn_pause');
    const pausedLine = await waitLine((l) => / install paused at \d+%/.test(l), 'that the download paused');
    await statusIs('Paused');
    const paused = await now();
    if (!paused.line.endsWith(' · paused') || paused.value >= 100) fail(`the paused page says ${JSON.stringify(paused)}`);
    if (!pausedLine.includes(` paused at ${paused.value}%`)) fail(`the terminal's pause (${pausedLine}) is not the page's`);
    if ((await page.$eval('#btn_pause', (e) => e.textContent)) !== 'Resume') fail('Pause did not become Resume');
    if ((await quitLeft()) !== quitBefore) fail(`Quit moved by ${(await quitLeft()) - quitBefore} px`);
    await new Promise((r) => setTimeout(r, PAUSE_HELD_MS));
    const whilePaused = terminal.slice(terminal.indexOf(pausedLine) + 1);
    if (whilePaused.length) fail(`the terminal printed while paused: ${whilePaused.join(' | ')}`);
    if (JSON.stringify(await now()) !== JSON.stringify(paused)) fail('the paused page changed');
    await page.click('#btn_pause');
    await waitLine((l) => l.includes('button: resume'), 'that the download resumed');
    sameFigure(await reported(paused.value));
    // Its end: a full bar with a line that says what came and how long it took, then what the
    // check found.
    await waitLine((l) => l.includes('download done'), 'the end of the download');
    await waitLine((l) => l.includes('DONE: version 2.0'), 'the end of the job');
    await statusIs('Version 2.0 of the game is installed');
    const done = await now();
    if (done.value !== 100 || done.percent !== '100%' || done.line !== '7 files match their sizes and times') {
      fail(`the end of the job shows ${JSON.stringify(done)}`);
    }
    const seen = await page.evaluate(() => window.seen);
    if (!seen.some((s) => s.value === 100 && /^[0-9.]+ MB downloaded in \d+:\d\d$/.test(s.line))) {
      fail('the end of the download never showed a full bar with its line');
    }
    // Every state in between: one figure, shown once; 100% only beside how the action ended;
    // unknown figures said in words.
    const finalLine = /downloaded in|done in|match/;
    for (const s of seen) {
      const bad = (s.percent !== '' && s.percent !== `${s.value}%`) || s.line.includes('%') || s.line.includes('?') ||
        (s.value === 100 && !finalLine.test(s.line)) || (s.status === 'Paused' && !s.line.endsWith('paused'));
      if (bad) fail(`the page showed ${JSON.stringify(s)}`);
    }
    console.log(`bar states seen: ${seen.length}`);

    // Uninstall asks first, over the whole window: Cancel changes nothing.
    const covered = () => page.$eval('#btn_check', (e) => {
      const r = e.getBoundingClientRect();
      return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2).closest('#confirm') !== null;
    });
    await page.click('#btn_uninstall');
    await questionShown(page, true);
    if (!(await covered())) fail('the question leaves the page under it to the pointer');
    const question = await page.$eval('#confirm_text', (e) => e.textContent);
    if (!/^Uninstall the game\? Its files \([0-9.]+ MB\) are removed from \//.test(question)) fail(`the question: ${question}`);
    await page.click('#confirm_no');
    await waitLine((l) => l.includes('answered with cancel'), 'that Cancel reached the script');
    await questionShown(page, false);
    await page.waitForSelector('#btn_uninstall:not([disabled])');
    if (terminal.some((l) => l.includes('uninstall: confirmed'))) fail('Cancel uninstalled the game');
    // The confirmation uninstalls.
    await page.click('#btn_uninstall');
    await questionShown(page, true);
    await page.click('#confirm_yes');
    await waitLine((l) => l.includes('uninstall done'), 'the uninstall');
    await statusIs('The game is not installed');
    await questionShown(page, false);

    // Quit during a download asks first (the download paused, so it is still under way when
    // the answers come): Cancel changes nothing, the confirmation quits.
    await page.click('#btn_install');
    await waitLine((l) => l.includes('installing version 2.0'), 'the second install');
    await statusIs('Downloading');
    await page.click('#btn_pause');
    await statusIs('Paused');
    await page.click('#btn_quit');
    await questionShown(page, true);
    const quitQuestion = await page.$eval('#confirm_text', (e) => e.textContent);
    if (!quitQuestion.startsWith('A download is under way (')) fail(`the question: ${quitQuestion}`);
    await page.click('#confirm_no');
    await questionShown(page, false);
    await page.waitForSelector('#btn_quit:not([disabled])');
    if ((await page.$eval('#status', (e) => e.textContent)) !== 'Paused') fail('Cancel changed the download');
    await quitRun(page, run, true);
    await page.waitForFunction(() => {
      const e = document.getElementById('uk-ended');
      return e !== null && /quit/.test(e.textContent);
    });
    await waitLine((l) => l.includes('the launcher quits (install under way)'), 'the orderly quit');
    await waitLine((l) => l.startsWith('The job was done;'), 'its final line');
    console.log('demo live view: all checks passed');
  });
}

runTest(main);
