// Opens the UI kit's live view in Debian's chromium (driven by puppeteer-core) against a host
// program that loads a page into the kit: checks the view's access rules, the page's size (the
// size the host fitted its window to), that the page comes
// styled from the first paint with its own title and the kit's current slide, sees a text that
// the host sets after the browser connected, the page's style sheet and image, that a click, a
// check-box toggle, typing and a selection reach the host's handlers, that updates go on when
// the page holds elements named like the document's members, that a click whose press and
// release span an update arrives, and that the view says so and takes no input once the host
// has ended.
// Usage: node liveView.test.js <host program>
'use strict';

const http = require('http');
const { fail, runTest, withHost } = require('./testSupport');

const WAIT_MS = 60000;

function request(url, headers) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { headers }, (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve(res.statusCode);
    });
    req.on('error', (e) => resolve(`error ${e.code}`));
    req.setTimeout(WAIT_MS, () => reject(new Error(`no answer from ${url}`)));
    req.end();
  });
}

async function main() {
  const hostPath = process.argv[2];
  if (!hostPath) fail('usage: node liveView.test.js <host program>');
  await withHost({ hostPath, name: 'uikit-view', waitMs: WAIT_MS }, async ({ host, waitLine, openChromium }) => {
    const size = (await waitLine((l) => l.startsWith('SIZE '), 'the size it fitted')).slice(5);
    const url = (await waitLine((l) => l.startsWith('URL '), 'its URL')).slice(4);
    const parsed = new URL(url);
    if (parsed.hostname !== '127.0.0.1') fail(`the view listens on ${parsed.hostname}`);

    // Access rules: the token, the Host header and the WebSocket's Origin.
    const wrongToken = `${parsed.origin}/${'0'.repeat(32)}/`;
    if ((await request(wrongToken, {})) !== 404) fail('a wrong token was served');
    if ((await request(url, { Host: `localhost:${parsed.port}` })) !== 403) fail('a foreign Host was served');
    const upgrade = { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
      'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' };
    const foreign = await request(`${url}ws`, { ...upgrade, Origin: 'http://evil.invalid' });
    if (foreign === 101) fail('a WebSocket from a foreign origin was accepted');
    const own = await request(`${url}ws`, { ...upgrade, Origin: parsed.origin });
    if (own !== 101) fail(`the view's own WebSocket was refused (${own})`);

    const browser = await openChromium();
    const page = await browser.newPage();
    page.setDefaultTimeout(WAIT_MS);
    // Styled from the first paint: the page and its style sheet come with the document itself.
    await page.evaluateOnNewDocument(() => {
      document.addEventListener('DOMContentLoaded', () => {
        const e = document.getElementById('status');
        window.firstColor = e ? getComputedStyle(e).color : 'no #status';
      });
    });
    await page.goto(url, { waitUntil: 'domcontentloaded' });
    const firstColor = await page.evaluate(() => window.firstColor);
    if (firstColor !== 'rgb(0, 128, 0)') fail(`the first paint is unstyled (#status: ${firstColor})`);

    const textIs = (selector, text) => page.waitForFunction(
      (s, t) => { const e = document.querySelector(s); return e !== null && e.textContent === t; }, {}, selector, text);

    await waitLine((l) => l === 'status set', 'that it set the status');
    await textIs('#status', 'Ready from host');
    // The page shows at the size the host fitted its window to.
    const shown = await page.evaluate(() => {
      const r = document.documentElement.getBoundingClientRect();
      return `${r.width}x${r.height}`;
    });
    if (shown !== size) fail(`the view shows the page at ${shown}, the host fitted ${size}`);
    const color = await page.$eval('#status', (e) => getComputedStyle(e).color);
    if (color !== 'rgb(0, 128, 0)') fail(`the page's style sheet did not apply (color ${color})`);
    await page.waitForFunction(() => { const i = document.querySelector('#logo'); return i.complete && i.naturalWidth === 1; });
    if (await page.$('[onclick]')) fail('event attributes reached the browser');

    await page.click('#go');
    await waitLine((l) => l === 'handler onGo', 'that onGo ran');
    await textIs('#result', 'clicked 1');

    await page.click('#agree');
    await textIs('#result', 'agree=1');
    if (!(await page.$eval('#agree', (e) => e.checked))) fail('the check box does not show as checked');

    await page.type('#name', 'abc');
    await textIs('#result', 'name=abc');
    if ((await page.$eval('#name', (e) => e.value)) !== 'abc') fail('the edit lost its text');

    await page.select('#pick', 'b');
    await textIs('#result', 'pick=b');

    await page.waitForFunction(() => document.title === 'Kit page');
    const slides = await page.$$eval('.slide', (els) => els.map((e) => getComputedStyle(e).display).join());
    if (slides !== 'none,block') fail(`the kit's current slide is not the one shown (${slides})`);
    const faviconStatus = await page.evaluate(async () => (await fetch('/favicon.ico')).status);
    if (faviconStatus !== 204) fail(`the favicon request was answered with ${faviconStatus}`);

    // Elements named like the document's members: from here on the page's document.querySelector
    // is an image, so the checks reach the DOM through the prototypes too.
    host.stdin.write('clobber\n');
    await waitLine((l) => l === 'clobbered', 'that it added the named elements');
    const safeTextIs = (selector, text) => page.waitForFunction((s, t) => {
      const e = Document.prototype.querySelector.call(document, s);
      return e !== null && e.textContent === t;
    }, {}, selector, text);
    await page.waitForFunction(() => Document.prototype.querySelector.call(document, 'form[name=head]') !== null);

    // A press and a release with an update of the page in between: the button under the pointer
    // stays the same element, and the click arrives.
    const box = await page.evaluate(() => {
      const r = Document.prototype.querySelector.call(document, '#go').getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    await page.evaluate(() => { window.pressed = Document.prototype.querySelector.call(document, '#go'); });
    await page.mouse.move(box.x, box.y);
    await page.mouse.down();
    host.stdin.write('tick\n');
    await safeTextIs('#ticker', 'tick 1');
    await page.mouse.up();
    await safeTextIs('#result', 'clicked 2');
    if (!(await page.evaluate(() => window.pressed === Document.prototype.querySelector.call(document, '#go')))) {
      fail('the pressed button was replaced by the update');
    }
    const stillStyled = await page.evaluate(() =>
      getComputedStyle(Document.prototype.querySelector.call(document, '#status')).color);
    if (stillStyled !== 'rgb(0, 128, 0)') fail(`the page lost its style sheet (#status: ${stillStyled})`);

    // The host ends: the view says so and no longer takes input.
    host.stdin.end();
    await page.waitForFunction(() => {
      const e = Document.prototype.getElementById.call(document, 'uk-ended');
      return e !== null && /quit/.test(e.textContent);
    });
    const onTop = await page.evaluate((x, y) => {
      const e = Document.prototype.elementFromPoint.call(document, x, y);
      return e ? e.id : '';
    }, box.x, box.y);
    if (onTop !== 'uk-ended') fail(`the ended view still shows its controls to the pointer (${onTop})`);
    if (!(await page.evaluate(() => Document.prototype.querySelector.call(document, '#go').closest('[inert]') !== null))) {
      fail('the ended view still takes input');
    }
    console.log('live view: all checks passed');
  });
}

runTest(main);
