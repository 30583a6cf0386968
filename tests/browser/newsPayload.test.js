// Hostile news from the update service in the launcher's page, seen and pressed in Debian's
// chromium through the live view, put into the page by setHtml, setHtmlRaw and as a carousel
// slide:
// - a news title with onClick="onUninstallClick" stays plain text that calls nothing when
//   pressed, and the form around it (a password field that would send elsewhere) is gone; the
//   page's own elements still call their handlers;
// - news that would cover the window (a layer the pointer goes through, content pulled up over
//   the page, the page's own covering class) draws nothing outside its container: every box of
//   it stays inside, and each of the page's buttons looks the same with the news shown and
//   hidden (their pictures are compared: elementFromPoint does not see a layer that the pointer
//   goes through);
// - news that carries the view's mark of its own nodes goes when the launcher replaces it;
// - a middle click, or a click with Ctrl or Shift, on a news link opens no tab or window: the
//   launcher takes it as a click and opens the link itself.
// Usage: node newsPayload.test.js <news_view_host program>
'use strict';

const { fail, runTest, withHost } = require('./testSupport');

const WAIT_MS = 60000;
const CONTAINERS = ['#news', '#raw_news', '#carousel'];

async function main() {
  const hostPath = process.argv[2];
  if (!hostPath) fail('usage: node newsPayload.test.js <host program>');
  await withHost({ hostPath, name: 'news-view', waitMs: WAIT_MS }, async ({ host, waitLine, openChromium }) => {
    const url = (await waitLine((l) => l.startsWith('URL '), 'its URL')).slice(4);
    // The carousel takes its new slides at its next tick, and drops the old one at the tick after.
    const tick = () => host.stdin.write('tick\ntick\n');
    const call = (name) => {
      host.stdin.write(`call ${name}\n`);
      tick();
    };
    tick();
    host.stdin.write('dump\n');
    const html = (await waitLine((l) => l.startsWith('HTML '), 'the news markup')).slice(5).toLowerCase();
    for (const p of ['h', 'r', 'c']) {
      if (!html.includes(`id="${p}_title"`)) fail(`the news title of ${p} is missing: ${html}`);
    }
    for (const bad of ['onclick', '<form', '<input', '<button', 'name=', 'action=']) {
      if (html.includes(bad)) fail(`"${bad}" reached the page from the news: ${html}`);
    }

    const browser = await openChromium();
    const page = await browser.newPage();
    // Every tab or window the browser opens from here on.
    let opened = 0;
    let someOpened;
    const openedWindow = new Promise((resolve) => { someOpened = resolve; });
    browser.on('targetcreated', (t) => {
      if (t.type() !== 'page') return;
      opened += 1;
      someOpened(t.url());
    });
    page.setDefaultTimeout(WAIT_MS);
    await page.goto(url);
    await page.waitForSelector('#c_title');
    for (const p of ['h', 'r', 'c']) {
      const tag = await page.$eval(`#${p}_title`, (e) => e.tagName);
      if (tag !== 'SPAN') fail(`the news title of ${p} became a ${tag}`);
    }
    if (await page.$('#news form, #news input, #news button, #raw_news form, #carousel form, [name]')) {
      fail('a form control from the news reached the browser');
    }

    // Pressing every news title: nothing is called. The page's own heading, pressed after them,
    // calls its function, which shows that their clicks were taken in (clicks reach the launcher
    // in order). Nothing of the page changes before the last click, so no click meets a page
    // the view is replacing.
    for (const p of ['h', 'r', 'c']) await page.click(`#${p}_title`);
    await page.click('#fence');
    // The lines are searched in order up to the first match: any call before it is seen.
    let calledEarlier = false;
    await waitLine((l) => {
      if (l === 'handler onUninstallClick') calledEarlier = true;
      return l === 'handler onFenceClick';
    }, 'that onFenceClick ran');
    if (calledEarlier) fail('a news title called onUninstallClick');

    // The page's own Uninstall button still calls its handler.
    await page.click('#btn_uninstall');
    await waitLine((l) => l === 'handler onUninstallClick', 'that the page\'s own button ran onUninstallClick');

    // The page's buttons with no news, then with news that would cover the window.
    const newsGone = () => page.waitForFunction((containers) => containers.every((c) => {
      const e = Document.prototype.querySelector.call(document, c);
      return e && !e.querySelector('[id$=_title], [id$=_up], [id$=_link1]');
    }), {}, CONTAINERS);
    call('clearNews');
    await newsGone();
    const buttons = await page.$$eval('#buttons button, #fence', (els) => els.map((e) => `#${e.id}`));
    if (buttons.length < 3) fail(`the page's buttons are missing: ${buttons}`);
    const pictures = async () => {
      const out = {};
      for (const b of buttons) out[b] = await (await page.$(b)).screenshot();
      return out;
    };
    const plain = await pictures();
    call('showOverlay');
    await page.waitForFunction(() => ['h', 'r', 'c'].every((p) => document.getElementById(`${p}_cover`)));
    const outside = await page.evaluate((containers) => {
      const out = [];
      for (const c of containers) {
        const box = document.querySelector(c).getBoundingClientRect();
        for (const e of document.querySelectorAll(`${c} *`)) {
          if (e.getClientRects().length === 0) continue;
          const r = e.getBoundingClientRect();
          if (r.left < box.left - 0.5 || r.top < box.top - 0.5 || r.right > box.right + 0.5 || r.bottom > box.bottom + 0.5) {
            out.push(`${e.id || e.tagName} at ${r.left},${r.top},${r.right},${r.bottom} outside ${c} at ` +
              `${box.left},${box.top},${box.right},${box.bottom}`);
          }
        }
      }
      return out;
    }, CONTAINERS);
    if (outside.length) fail(`news boxes outside their container: ${outside.join('; ')}`);
    const covered = await pictures();
    for (const b of buttons) {
      if (!plain[b].equals(covered[b])) fail(`the page's ${b} looks different with the news shown`);
    }

    // The launcher replaces the news: nothing of it stays, whatever it carried.
    call('clearNews');
    await page.waitForFunction(() => !document.getElementById('h_up'));
    await newsGone();
    const left = await page.$$eval('[id$=_overlay], [id$=_cover]', (els) => els.map((e) => e.id));
    if (left.length) fail(`news stayed in the view after the launcher replaced it: ${left}`);

    // Links: a middle click, and clicks with Ctrl or Shift held, open nothing in the browser;
    // each reaches the launcher as a click, and the launcher opens the link.
    host.stdin.write('call showLinks\n');
    await page.waitForSelector('#h_link4');
    const presses = [
      { link: 1, button: 'middle', keys: [] },
      { link: 2, button: 'left', keys: ['Control'] },
      { link: 3, button: 'left', keys: ['Shift'] },
      { link: 4, button: 'middle', keys: ['Control'] },
    ];
    for (const { link, button, keys } of presses) {
      for (const k of keys) await page.keyboard.down(k);
      await page.click(`#h_link${link}`, { button });
      for (const k of keys) await page.keyboard.up(k);
      const wanted = `open http://127.0.0.1:9/news/${link}`;
      const first = await Promise.race([waitLine((l) => l === wanted, `that the launcher opened link ${link}`),
        openedWindow.then((u) => `the browser opened ${u}`)]);
      if (first !== wanted) fail(`a ${keys.concat(button).join('+')} click on a news link: ${first}`);
    }
    if (opened) fail(`the browser opened ${opened} tabs or windows from news links`);
    console.log('news payload: all checks passed');
  });
}

runTest(main);
