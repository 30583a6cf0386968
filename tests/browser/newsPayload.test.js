// Hostile news from the update service in the launcher's page, seen and pressed in Debian's
// chromium through the live view: a news title with onClick="onUninstallClick" put into the
// page by setHtml, setHtmlRaw or as a carousel slide stays plain text that calls nothing when
// pressed, and the form around it (a password field that would send elsewhere) is gone; the
// page's own elements still call their handlers.
// Usage: node newsPayload.test.js <news_view_host program>
'use strict';

const { fail, runTest, withHost } = require('./testSupport');

const WAIT_MS = 60000;

async function main() {
  const hostPath = process.argv[2];
  if (!hostPath) fail('usage: node newsPayload.test.js <host program>');
  await withHost({ hostPath, name: 'news-view', waitMs: WAIT_MS }, async ({ host, waitLine, openChromium }) => {
    const url = (await waitLine((l) => l.startsWith('URL '), 'its URL')).slice(4);
    // The carousel takes its new slides at its next tick.
    host.stdin.write('tick\n');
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
    console.log('news payload: all checks passed');
  });
}

runTest(main);
