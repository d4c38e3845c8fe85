// Smoke test of the built page in headless Chromium, in the browser fallback (no shell):
// the onboarding shows on a first start, a task submitted is stored and listed, the
// agent panel says the agent needs the desktop app, and the task is still listed after
// a reload. Uses Debian's chromium and chromedriver; never downloads a browser.
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Builder, By, Key, until } from 'selenium-webdriver';
import chrome from 'selenium-webdriver/chrome.js';
import logging from 'selenium-webdriver/lib/logging.js';
import { serveDist } from './server.js';

const CHROMIUM = process.env.CHROMIUM_BIN || '/usr/bin/chromium';
const CHROMEDRIVER = process.env.CHROMEDRIVER_BIN || '/usr/bin/chromedriver';
const DIST = new URL('../dist/', import.meta.url).pathname;
// Each wait ends as soon as its element is there; the bound only ends a broken run,
// and a busy machine may take many seconds to start the browser and load the page.
const WAIT_MS = 60_000;
const TITLE = 'Smoke test task';

function fail(message) {
  throw new Error(message);
}

async function run(driver, url) {
  await driver.get(url);
  await driver.wait(until.elementLocated(By.xpath("//*[text()='Configure your API key to get started']")), WAIT_MS);
  const fontsReady = await driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1]; document.fonts.ready.then(() => done(document.fonts.check("16px Poppins")));',
  );
  if (!fontsReady) fail('the bundled Poppins face did not load');

  // A record stored by an earlier version may still carry a key; it is read, so the
  // page starts configured without the onboarding's connection test.
  await driver.executeScript(
    "localStorage.setItem('tarvelon-nokrem-settings', JSON.stringify({ apiKey: 'smoke-key' }));",
  );
  await driver.navigate().refresh();
  const input = await driver.wait(until.elementLocated(By.css('.agent-input textarea')), WAIT_MS);
  if ((await driver.findElements(By.css('.setup-overlay'))).length) fail('onboarding shown despite a stored key');

  await input.sendKeys(TITLE, Key.ENTER);
  await driver.wait(
    until.elementLocated(By.xpath("//div[contains(@class,'agent-output')]//*[contains(text(),'Task agent requires the desktop app')]")),
    WAIT_MS,
  );
  await driver.wait(until.elementLocated(By.xpath(`//div[@class='task-item-title' and text()='${TITLE}']`)), WAIT_MS);

  await driver.navigate().refresh();
  await driver.wait(until.elementLocated(By.xpath(`//div[@class='task-item-title' and text()='${TITLE}']`)), WAIT_MS);
  const stored = await driver.executeScript("return JSON.parse(localStorage.getItem('tarvelon-nokrem-tasks'))");
  if (!Array.isArray(stored) || stored.length !== 1 || stored[0].title !== TITLE || stored[0].status !== 'planning') {
    fail(`unexpected stored tasks: ${JSON.stringify(stored)}`);
  }
  const settings = await driver.executeScript("return localStorage.getItem('tarvelon-nokrem-settings')");
  if (!settings.includes('smoke-key')) fail('the stored record was rewritten unexpectedly');

  if (process.env.SMOKE_SCREENSHOT) writeFileSync(process.env.SMOKE_SCREENSHOT, await driver.takeScreenshot(), 'base64');

  const policyErrors = (await driver.manage().logs().get(logging.Type.BROWSER)).filter((entry) =>
    /Content Security Policy|Refused to/.test(entry.message),
  );
  if (policyErrors.length) fail(`policy violations: ${policyErrors.map((e) => e.message).join('\n')}`);
}

async function main() {
  if (!existsSync(join(DIST, 'index.html'))) fail('ui/dist is missing: run "npm run build" first');
  for (const path of [CHROMIUM, CHROMEDRIVER]) if (!existsSync(path)) fail(`${path} is missing (apt-get install chromium chromium-driver)`);

  const server = await serveDist(DIST);
  const profile = mkdtempSync(join(tmpdir(), 'nokrem-smoke-'));
  const options = new chrome.Options()
    .setChromeBinaryPath(CHROMIUM)
    .addArguments(
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--window-size=1200,800',
      `--user-data-dir=${profile}`,
    );
  const prefs = new logging.Preferences();
  prefs.setLevel(logging.Type.BROWSER, logging.Level.ALL);
  options.setLoggingPrefs(prefs);

  let driver;
  let failed = false;
  try {
    driver = await new Builder()
      .forBrowser('chrome')
      .setChromeOptions(options)
      .setChromeService(new chrome.ServiceBuilder(CHROMEDRIVER))
      .build();
    await run(driver, `http://127.0.0.1:${server.address().port}/`);
  } catch (err) {
    failed = true;
    console.error(`smoke: ${err.stack || err}`);
  } finally {
    if (driver) await driver.quit().catch(() => {});
    server.close();
    rmSync(profile, { recursive: true, force: true });
  }
  console.log(failed ? 'smoke: 0 passed, 1 failed' : 'smoke: 1 passed, 0 failed');
  process.exit(failed ? 1 : 0);
}

const watchdog = setTimeout(() => {
  console.error('smoke: timed out');
  console.log('smoke: 0 passed, 1 failed');
  process.exit(1);
}, 120_000);
watchdog.unref();
await main();
