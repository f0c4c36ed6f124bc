// The page in headless Chromium (the system's, driven by playwright-core):
// it loads without console errors, Play plays the native frames sample for
// sample, Listen decodes a WAV the native oxtx wrote through Chromium's fake
// microphone, and bad input gets a message on the page, never an exception.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';

const site = process.env.OX_WEB_SITE;
const oxtx = process.env.OX_WEB_OXTX;
const npmDir = process.env.OX_WEB_NPM_DIR;
const chromiumPath = process.env.OX_WEB_CHROMIUM;
const artefacts = process.env.OX_WEB_ARTEFACTS;

function skip(reason) {
    // CTest reads this line as a skip.
    console.log(`# SKIP: browser tests: ${reason}`);
    process.exit(0);
}

if (!chromiumPath || !existsSync(chromiumPath)) {
    skip('no Chromium (install Debian\'s chromium)');
}
let chromium;
try {
    chromium = createRequire(join(npmDir, 'package.json'))('playwright-core').chromium;
} catch (e) {
    skip(`playwright-core is not installed in ${npmDir} (the build runs npm ci): ${e.message}`);
}

const work = mkdtempSync(join(tmpdir(), 'ox-web-browser-'));
mkdirSync(artefacts, { recursive: true });
const kListenText = 'Heard by the page through the fake microphone';
const captureWav = join(work, 'capture.wav');
execFileSync(oxtx, ['--text', kListenText, '-q', '-o', captureWav]);
const encryptedWav = join(work, 'encrypted.wav');
execFileSync(oxtx, ['--text', 'For the right ears only', '--encrypt', '-q', '-o', encryptedWav],
             { env: { ...process.env, OX_PASSPHRASE: 'correct horse' } });

// The site, served as python3 -m http.server would serve it.
const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
                '.json': 'application/json' };
const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^([/\\])+/, '');
    const file = join(site, path || 'index.html');
    if (!file.startsWith(site) || !existsSync(file)) {
        res.writeHead(404).end();
        return;
    }
    res.writeHead(200, { 'Content-Type': types[extname(file)] || 'application/octet-stream' });
    res.end(readFileSync(file));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}/`;

// Chromium with a fake microphone that plays `capture`; with fakeUi the
// microphone is granted without asking, else only where a context grants it.
function launch(capture, fakeUi) {
    return chromium.launch({
        executablePath: chromiumPath,
        headless: true,
        args: [
            '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
            '--disable-quic', '--autoplay-policy=no-user-gesture-required',
            ...(fakeUi ? ['--use-fake-ui-for-media-stream'] : []), '--use-fake-device-for-media-stream',
            `--use-file-for-fake-audio-capture=${capture}`,
        ],
    });
}

let browser;
try {
    browser = await launch(captureWav, true);
} catch (e) {
    server.close();
    skip(`Chromium cannot start here: ${e.message.split('\n')[0]}`);
}

after(async () => {
    await browser.close();
    server.close();
    rmSync(work, { recursive: true, force: true });
});

// A page with its console errors and uncaught exceptions collected.
async function openPage(query = '', { on = browser, permissions = ['microphone'] } = {}) {
    const context = await on.newContext({ permissions });
    const page = await context.newPage();
    const errors = [];
    page.on('console', (m) => {
        if (m.type() === 'error') {
            errors.push(m.text());
        }
    });
    page.on('pageerror', (e) => errors.push(`exception: ${e.message}`));
    await page.goto(base + 'index.html' + query);
    await page.waitForFunction(() => window.oxTest && window.oxTest.ready, null, { timeout: 30000 });
    return { page, errors, context };
}

function nativeRaw(args) {
    const out = execFileSync(oxtx, [...args, '-q', '-o', '-'], { maxBuffer: 1 << 28 });
    return new Int16Array(out.buffer.slice(out.byteOffset, out.byteOffset + out.length));
}

test('the page loads without console errors', async () => {
    const { page, errors, context } = await openPage();
    assert.equal(await page.textContent('#message'), 'Ready.');
    assert.deepEqual(errors, []);
    await context.close();
});

test('a browser without AudioWorklet is told so', async () => {
    const context = await browser.newContext();
    await context.addInitScript(() => { delete window.AudioWorkletNode; });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(base + 'index.html');
    await page.waitForFunction(() => document.getElementById('message').className === 'error');
    assert.match(await page.textContent('#message'), /cannot run the page \(no Web Audio API with AudioWorklet\)/);
    assert.equal(await page.isDisabled('#play'), true);
    assert.deepEqual(errors, []);
    await context.close();
});

test('Play at 44.1 kHz plays the native frames sample for sample', async () => {
    const { page, errors, context } = await openPage('?rate=44100&tap=1');
    const text = 'Played by the worklet';
    await page.fill('#text', text);
    await page.uncheck('#compress');
    await page.click('#play');
    await page.waitForFunction(() => window.oxTest.playEnded, null, { timeout: 60000 });
    const played = await page.evaluate(() => {
        const out = [];
        for (const block of window.oxTest.played) {
            for (const x of block) {
                out.push(Math.round(x * 32768));
            }
        }
        return out;
    });
    const native = nativeRaw(['--text', text, '--no-compress']);
    assert.equal(played.length, native.length);
    let first = -1;
    for (let i = 0; i < native.length; ++i) {
        if (played[i] !== native[i]) {
            first = i;
            break;
        }
    }
    assert.equal(first, -1, 'first differing sample');
    assert.deepEqual(errors, []);
    await context.close();
});

test('Play at 48 kHz converts in the library, and what plays decodes', async () => {
    const { page, errors, context } = await openPage('?rate=48000&tap=1');
    const text = 'Converted for a 48 kHz context';
    await page.fill('#text', text);
    await page.click('#play');
    await page.waitForTimeout(1500);
    await page.screenshot({ path: join(artefacts, 'playing.png'), fullPage: true });
    await page.waitForFunction(() => window.oxTest.playEnded, null, { timeout: 60000 });
    const heard = await page.evaluate(async () => {
        const { Receiver } = await import('./ox.js');
        const rx = new Receiver(48000);
        let object = null;
        for (const block of [...window.oxTest.played, new Float32Array(96000)]) {
            object = object || rx.push(block).object;
        }
        rx.close();
        return { text: object && object.text, played: window.oxTest.played.reduce((n, b) => n + b.length, 0) };
    });
    assert.equal(heard.text, text);
    assert.ok(heard.played > 2 * 48000);
    assert.match(await page.textContent('#message'), /Played \d+ frames/);
    assert.deepEqual(errors, []);
    await context.close();
});

test('Listen decodes a native WAV from the fake microphone and shows it', async () => {
    const { page, errors, context } = await openPage();
    await page.click('#listen');
    await page.waitForFunction((t) => document.getElementById('decoded').textContent === t, kListenText,
                               { timeout: 90000 });
    assert.match(await page.textContent('#progress'), /frames \d+, headers \d+, coverage \d+%/);
    await page.screenshot({ path: join(artefacts, 'listen-decoded.png'), fullPage: true });
    assert.deepEqual(errors, []);
    await context.close();
});

test('a wrong passphrase and a refused microphone get a message', async (t) => {
    const other = await launch(encryptedWav, false);
    try {
        await t.test('a wrong passphrase', async () => {
            const { page, errors, context } = await openPage('', { on: other });
            await page.fill('#passphrase', 'battery staple');
            await page.click('#listen');
            await page.waitForFunction(() => /Wrong passphrase/.test(document.getElementById('message').textContent),
                                       null, { timeout: 90000 });
            assert.equal(await page.textContent('#decoded'), '');
            assert.deepEqual(errors, []);
            await context.close();
        });
        await t.test('a refused microphone', async () => {
            const { page, errors, context } = await openPage('', { on: other, permissions: [] });
            await page.click('#listen');
            await page.waitForFunction(() => document.getElementById('message').className === 'error', null,
                                       { timeout: 30000 });
            assert.match(await page.textContent('#message'), /microphone was refused/);
            assert.deepEqual(errors, []);
            await context.close();
        });
    } finally {
        await other.close();
    }
});

test('bad input gets a message on the page and no exception', async (t) => {
    const { page, errors, context } = await openPage();
    const cases = [
        { name: 'an empty message', expect: /Type a message first/, act: async () => {
            await page.fill('#text', '');
            await page.click('#play');
        } },
        { name: 'a file above the size limit', expect: /at most 191737 bytes/, act: async () => {
            await page.setInputFiles('#file', { name: 'big.bin', mimeType: 'application/octet-stream',
                                                buffer: Buffer.alloc(191738, 7) });
            await page.click('#play');
        } },
        { name: 'a music file that cannot be decoded', expect: /cannot be decoded/, act: async () => {
            await page.check('#sendText');
            await page.fill('#text', 'Hi');
            await page.setInputFiles('#music', { name: 'noise.mp3', mimeType: 'audio/mpeg',
                                                 buffer: Buffer.from('this is not audio at all') });
            await page.check('#masked');
            await page.click('#play');
        } },
        { name: 'encryption without a passphrase', expect: /enter a passphrase/, act: async () => {
            await page.uncheck('#masked');
            await page.check('#encrypt');
            await page.fill('#passphrase', '');
            await page.click('#save');
        } },
    ];
    for (const c of cases) {
        await t.test(c.name, async () => {
            await page.evaluate(() => { document.getElementById('message').textContent = ''; });
            await c.act();
            await page.waitForFunction(() => document.getElementById('message').textContent !== '', null,
                                       { timeout: 10000 });
            assert.match(await page.textContent('#message'), c.expect);
            assert.equal(await page.getAttribute('#message', 'class'), 'error');
        });
    }
    assert.deepEqual(errors, []);
    await context.close();
});

test('frame time in Chromium (reported, not asserted)', async () => {
    const { page, context } = await openPage();
    const ms = await page.evaluate(async () => {
        const { load } = await import('./ox.js');
        return (await load()).frameTime('Golden fingerprint: these bits are on the air.', 50);
    });
    assert.ok(ms > 0);
    console.log(`# frame time in Chromium: ${ms.toFixed(2)} ms per frame (OxTx_getFrame_fxp, 50 frames)`);
    writeFileSync(join(artefacts, 'chromium-frame-time.txt'), `${ms}\n`);
    await context.close();
});
