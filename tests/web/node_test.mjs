// The WebAssembly module in Node: the transmitter's frames against the golden
// fingerprints and, sample for sample, against what the native oxtx writes
// for the same settings; the receiver on WAV files the native oxtx wrote.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const site = process.env.OX_WEB_SITE;
const oxtx = process.env.OX_WEB_OXTX;
assert.ok(site && oxtx, 'OX_WEB_SITE and OX_WEB_OXTX name the site and the native oxtx');
const { load, Receiver, OxError, decodeWav, toRate, FRAME_LENGTH, MAX_FILE_BYTES, MAX_MESSAGE_BYTES } =
    await import(pathToFileURL(join(site, 'ox.js')).href);
const ox = await load();
const work = mkdtempSync(join(tmpdir(), 'ox-web-node-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

// The reflected CRC-32 over the samples as little-endian bytes, as the
// native fingerprint tests take it.
function crc32Le16(samples) {
    let r = 0xFFFFFFFF;
    for (const s of samples) {
        const u = s & 0xFFFF;
        for (const byte of [u & 0xFF, u >> 8]) {
            r ^= byte;
            for (let b = 0; b < 8; ++b) {
                r = (r & 1) ? (r >>> 1) ^ 0xEDB88320 : r >>> 1;
            }
        }
    }
    return (~r) >>> 0;
}

function nativeRaw(args, env = {}) {
    const out = execFileSync(oxtx, [...args, '-q', '-o', '-'], { env: { ...process.env, ...env },
                                                                    maxBuffer: 1 << 28 });
    return new Int16Array(out.buffer.slice(out.byteOffset, out.byteOffset + out.length));
}

function firstDifference(a, b) {
    const n = Math.min(a.length, b.length);
    for (let i = 0; i < n; ++i) {
        if (a[i] !== b[i]) {
            return i;
        }
    }
    return a.length === b.length ? -1 : n;
}

// A 16-bit stereo WAV at 48 kHz: two chords, the left and right apart.
function musicWav(seconds) {
    const rate = 48000;
    const frames = Math.round(rate * seconds);
    const bytes = new Uint8Array(44 + frames * 4);
    const v = new DataView(bytes.buffer);
    const tag = (at, s) => [...s].forEach((ch, i) => v.setUint8(at + i, ch.charCodeAt(0)));
    tag(0, 'RIFF'); v.setUint32(4, 36 + frames * 4, true); tag(8, 'WAVE'); tag(12, 'fmt ');
    v.setUint32(16, 16, true); v.setUint16(20, 1, true); v.setUint16(22, 2, true); v.setUint32(24, rate, true);
    v.setUint32(28, rate * 4, true); v.setUint16(32, 4, true); v.setUint16(34, 16, true);
    tag(36, 'data'); v.setUint32(40, frames * 4, true);
    for (let i = 0; i < frames; ++i) {
        const t = i / rate;
        const l = 0.2 * Math.sin(2 * Math.PI * 220 * t) + 0.15 * Math.sin(2 * Math.PI * 277.2 * t);
        const r = 0.2 * Math.sin(2 * Math.PI * 329.6 * t) + 0.1 * Math.sin(2 * Math.PI * 440 * t);
        v.setInt16(44 + i * 4, Math.round(l * 32767), true);
        v.setInt16(46 + i * 4, Math.round(r * 32767), true);
    }
    return bytes;
}

// Pushes a recording and two seconds of silence, as oxrx does; the first object.
function receive(rx, samples, rate) {
    const r = rx.push(samples);
    const tail = rx.push(new Float32Array(2 * rate));
    return { ...tail, object: r.object || tail.object, problem: r.problem || tail.problem };
}

const kGolden = 'Golden fingerprint: these bits are on the air.';

test('the frames of the fixed message carry the golden fingerprints', () => {
    const pcm = ox.encodeText(kGolden, { compress: false, frames: 3 });
    assert.equal(pcm.length, 3 * FRAME_LENGTH);
    const crcs = [0, 1, 2].map((f) => crc32Le16(pcm.subarray(f * FRAME_LENGTH, (f + 1) * FRAME_LENGTH)));
    assert.deepEqual(crcs, [0x7cd38ef1, 0xdf41b4e4, 0x8259055e]);
});

test('each setting gives, sample for sample, what the native oxtx writes', async (t) => {
    const fileBytes = new Uint8Array(3000).map((_, i) => (i * 131 + (i >> 5)) & 0xFF);
    const filePath = join(work, 'notes.bin');
    writeFileSync(filePath, fileBytes);
    const musicPath = join(work, 'chords.wav');
    const music = musicWav(3);
    writeFileSync(musicPath, music);
    const cases = [
        { name: 'plain, 2 frames', js: () => ox.encodeText('Hello', { compress: false, frames: 2 }),
          native: ['--text', 'Hello', '--no-compress', '--frames', '2'] },
        { name: 'defaults (compressed, frames as oxtx)', js: () => ox.encodeText('Hello, compressed world'),
          native: ['--text', 'Hello, compressed world'] },
        { name: 'UTF-8 text, 3 frames', js: () => ox.encodeText('Grüße, 你好 ✓', { frames: 3 }),
          native: ['--text', 'Grüße, 你好 ✓', '--frames', '3'] },
        { name: 'a file', js: () => ox.encodeFile(fileBytes, 'notes.bin', { frames: 4 }),
          native: ['--file', filePath, '--frames', '4'] },
        { name: 'masked under 48 kHz stereo music, level 5, volume 7',
          js: () => ox.encodeText('Hi', { music: decodeWav(music), level: 5, volume: 7, frames: 2 }),
          native: ['--text', 'Hi', '--music', musicPath, '--level', '5', '--volume', '7', '--frames', '2'] },
    ];
    for (const c of cases) {
        await t.test(c.name, () => {
            const js = c.js();
            const native = nativeRaw(c.native);
            assert.equal(js.length, native.length);
            assert.equal(firstDifference(js, native), -1, 'first differing sample');
        });
    }
});

test('the receiver decodes what the native oxtx wrote', async (t) => {
    await t.test('a compressed text at 44.1 kHz', () => {
        const wav = join(work, 'text.wav');
        execFileSync(oxtx, ['--text', 'Heard in WebAssembly', '-q', '-o', wav]);
        const w = decodeWav(readFileSync(wav));
        assert.equal(w.sampleRate, 44100);
        const rx = new Receiver(w.sampleRate);
        const r = receive(rx, w.channels[0], w.sampleRate);
        rx.close();
        assert.ok(r.framesSeen >= 1 && r.headersDecoded >= 1);
        assert.equal(r.object?.kind, 'message');
        assert.equal(r.object.text, 'Heard in WebAssembly');
    });
    await t.test('an encrypted file, with the right and a wrong passphrase', () => {
        const bytes = new Uint8Array(5000).map((_, i) => (i * 7 + 3) & 0xFF);
        const path = join(work, 'photo.bin');
        writeFileSync(path, bytes);
        const wav = join(work, 'file.wav');
        execFileSync(oxtx, ['--file', path, '--encrypt', '-q', '-o', wav],
                     { env: { ...process.env, OX_PASSPHRASE: 'correct horse' } });
        const w = decodeWav(readFileSync(wav));
        const right = new Receiver(w.sampleRate, { passphrase: 'correct horse' });
        const r = receive(right, w.channels[0], w.sampleRate);
        right.close();
        assert.equal(r.object?.kind, 'file');
        assert.equal(r.object.name, 'photo.bin');
        assert.deepEqual(r.object.data, bytes);
        const wrong = new Receiver(w.sampleRate, { passphrase: 'battery staple' });
        const q = receive(wrong, w.channels[0], w.sampleRate);
        wrong.close();
        assert.equal(q.object, null);
        assert.equal(q.problem, 'wrong-passphrase');
    });
    await t.test('the module\'s own transmission at 48 kHz, through its converter', () => {
        const pcm = ox.encodeText('Converted twice', { passphrase: 'pass' });
        const at48 = toRate(pcm, 48000);
        assert.ok(Math.abs(at48.length - pcm.length * 48000 / 44100) < 64);
        const rx = new Receiver(48000, { passphrase: 'pass' });
        const r = receive(rx, at48, 48000);
        rx.close();
        assert.equal(r.object?.text, 'Converted twice');
    });
});

test('bad input is refused with a reason', () => {
    const refused = (fn, code) => assert.throws(fn, (e) => e instanceof OxError && e.code === code);
    refused(() => ox.encodeText('x'.repeat(MAX_MESSAGE_BYTES + 1)), 'too-large');
    refused(() => ox.encodeFile(new Uint8Array(MAX_FILE_BYTES + 1), 'big.bin'), 'too-large');
    refused(() => ox.encodeText('Hi', { music: { sampleRate: 44100, channels: [new Float32Array(0)] } }),
            'music-refused');
    refused(() => ox.encodeText('Hi', { music: 'not audio' }), 'music-refused');
    refused(() => ox.encodeText('Hi', { frames: 1.5 }), 'bad-argument');
    refused(() => ox.encodeText('Hi', { music: decodeWav(musicWav(0.5)), level: 8 }), 'bad-argument');
    refused(() => ox.encodeText('Hi', { passphrase: '' }), 'no-passphrase');
    refused(() => new Receiver(4000), 'bad-argument');
    assert.equal(decodeWav(new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13])), null);
});

test('frame time (reported, not asserted)', () => {
    const ms = ox.frameTime(kGolden, 50);
    assert.ok(ms > 0);
    console.log(`# frame time in Node: ${ms.toFixed(2)} ms per frame (OxTx_getFrame_fxp, 50 frames)`);
});
