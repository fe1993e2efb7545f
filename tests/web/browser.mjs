// Opens an exported glTF file in three.js inside headless Chromium, driven by playwright-core,
// and checks that three.js builds as many instances per generator as the project holds.
//   node browser.mjs SCENE.glb INSPECT.json SCREENSHOT.png
// INSPECT.json is the output of `verdurescaper inspect PROJECT --json`. The page and three.js's
// module files are served by a small static server on 127.0.0.1; nothing else is reached.
// Exits 0 on success, 1 on a mismatch, and 0 with a line starting "SKIP" when Chromium cannot
// start on this machine.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const [scenePath, inspectPath, screenshotPath] = process.argv.slice(2);
if (!screenshotPath) {
  console.error('usage: node browser.mjs SCENE.glb INSPECT.json SCREENSHOT.png');
  process.exit(2);
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.glb': 'model/gltf-binary',
                '.gltf': 'model/gltf+json', '.bin': 'application/octet-stream' };
// URL paths and the folders they may read from; anything else is 404.
const roots = [
  ['/three/', path.join(here, 'node_modules', 'three')],
  ['/scene/', path.dirname(path.resolve(scenePath))],
  ['/', here],
];

function resolve(urlPath) {
  for (const [prefix, folder] of roots) {
    if (!urlPath.startsWith(prefix)) continue;
    const file = path.resolve(folder, '.' + path.posix.normalize('/' + urlPath.slice(prefix.length)));
    return file.startsWith(folder + path.sep) ? file : null;
  }
  return null;
}

const server = createServer(async (request, response) => {
  const file = resolve(decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname));
  try {
    if (!file) throw new Error('outside');
    const body = await readFile(file);
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    response.end(body);
  } catch {
    response.writeHead(404);
    response.end();
  }
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const port = server.address().port;

const expected = {};
for (const channel of JSON.parse(await readFile(inspectPath, 'utf8')).channels) {
  if (channel.generator) expected[channel.name] = channel.generator.itemCount;
}

let browser;
try {
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist'],
  });
} catch (e) {
  console.log(`SKIP browser test: Chromium cannot start here (${String(e.message).split('\n')[0]})`);
  server.close();
  process.exit(0);
}

let failed = false;
try {
  const page = await browser.newPage({ viewport: { width: 1024, height: 576 } });
  page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
  const url = `http://127.0.0.1:${port}/page.html?file=/scene/${encodeURIComponent(path.basename(scenePath))}`;
  await page.goto(url);
  await page.waitForFunction(() => window.result !== undefined, null, { timeout: 60000 });
  const result = await page.evaluate(() => window.result);
  if (!result.ok) {
    console.log(`three.js could not load ${scenePath}: ${result.error}`);
    failed = true;
  } else {
    for (const [name, items] of Object.entries(expected)) {
      const built = result.instances[name] || 0;
      const same = built === items;
      console.log(`  ${same ? 'ok  ' : 'FAIL'} ${name}: ${items} items, three.js built ${built} instances`);
      failed ||= !same;
    }
  }
  await page.screenshot({ path: screenshotPath });
  console.log(`screenshot: ${screenshotPath}`);
} finally {
  await browser.close();
  server.close();
}
process.exit(failed ? 1 : 0);
