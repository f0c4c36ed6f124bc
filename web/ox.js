// ox.js: the transmitter and the streaming receiver, compiled to WebAssembly
// from the library's C++ sources, for the browser and for Node 20.
//
//   import { load, Receiver } from './ox.js';
//   const ox = await load();
//   const pcm = ox.encodeText('Hello', { compress: false, frames: 2 });  // Int16Array, 44.1 kHz
//   const rx = new Receiver(48000, { passphrase: 'secret' });
//   const { framesSeen, headersDecoded, coverage, object } = rx.push(float32Samples);
//   rx.close();
//
// The transmitter's session is one per module instance, as it is one per
// process natively. Each encode call runs a whole transmission (set up, all
// frames pulled, torn down) inside one synchronous call into the module, so
// calls are serialised by JavaScript itself: no call can start while another
// runs, and every call sees the session idle. Receivers are independent of
// one another and of the session.
import createOxModule from './ox_wasm.js';

export const SAMPLE_RATE = 44100;
export const FRAME_LENGTH = 44310;
export const MAX_MESSAGE_BYTES = 191992;
export const MAX_FILE_BYTES = 191737;
export const MAX_PSYCHO_LEVEL = 7;
export const MAX_VOLUME = 10;

// What went wrong, as a word (error.code) and a sentence (error.message).
export class OxError extends Error {
    constructor(code, message) {
        super(message);
        this.name = 'OxError';
        this.code = code;
    }
}

const encodeFailures = {
    [-1]: ['too-large', 'the message or file is above the size limit'],
    [-2]: ['pack-failed', 'the object could not be packed'],
    [-3]: ['compress-failed', 'the object could not be compressed'],
    [-4]: ['encrypt-failed', 'the object could not be encrypted (no usable passphrase)'],
    [-5]: ['failed', 'the transmitter failed (out of memory)'],
    [-6]: ['music-refused', 'the music holds no audio the masked mode can use'],
    [-7]: ['bad-argument', 'an option is out of range'],
};

const rxProblems = {
    4: 'need-passphrase',
    5: 'wrong-passphrase',
    6: 'digest-mismatch',
    7: 'corrupt',
    8: 'dropped',
};

// A one-function module of the given type and body, for feature checks.
function probe(type, body) {
    const code = [1, body.length + 1, 0, ...body];
    return new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, type.length + 1, 1, ...type, 3, 2, 1, 0,
                           10, code.length, ...code]);
}

// Why this engine cannot run the module, or null: it needs WebAssembly with
// fixed-width SIMD (a function returning v128.const) and exception handling
// (an empty try block).
export function unsupportedReason() {
    if (typeof WebAssembly !== 'object' || typeof WebAssembly.validate !== 'function') {
        return 'no WebAssembly';
    }
    if (!WebAssembly.validate(probe([0x60, 0, 1, 0x7b], [0xfd, 0x0c, ...new Array(16).fill(0), 0x0b]))) {
        return 'no WebAssembly SIMD';
    }
    if (!WebAssembly.validate(probe([0x60, 0, 0], [0x06, 0x40, 0x0b, 0x0b]))) {
        return 'no WebAssembly exception handling';
    }
    return null;
}

let loading = null;
let lib = null;

const isNode = typeof process === 'object' && typeof process.versions === 'object' && !!process.versions.node;

async function instantiate() {
    const missing = unsupportedReason();
    if (missing) {
        throw new OxError('unsupported', `this engine cannot run the library: ${missing}`);
    }
    const options = {};
    const wasmUrl = new URL('./ox_wasm.wasm', import.meta.url);
    if (isNode) {
        // The glue is built for the web; in Node it gets the module's bytes.
        const { readFile } = await import('node:fs/promises');
        options.wasmBinary = await readFile(wasmUrl);
    } else {
        options.locateFile = (path) => new URL(path, import.meta.url).href;
    }
    return createOxModule(options);
}

// The module's memory: a view is taken after every call that may grow it.
function heap(M, Type, ptr, length) {
    return new Type(M.HEAPU8.buffer, ptr, length);
}

// The bytes in the module's memory while fn runs; wiped there before they
// are freed (a passphrase must not stay behind in the heap).
function withBytes(M, bytes, fn) {
    const ptr = M._malloc(Math.max(1, bytes.length));
    if (ptr === 0) {
        throw new OxError('failed', 'out of memory');
    }
    try {
        heap(M, Uint8Array, ptr, bytes.length).set(bytes);
        return fn(ptr, bytes.length);
    } finally {
        heap(M, Uint8Array, ptr, bytes.length).fill(0);
        M._free(ptr);
    }
}

function checkFrames(frames) {
    if (frames === undefined || frames === null || frames === 0) {
        return 0;
    }
    if (!Number.isInteger(frames) || frames < 1 || frames > 16384) {
        throw new OxError('bad-argument', 'frames must be a whole number from 1 to 16384');
    }
    return frames;
}

function checkRange(value, fallback, max, what) {
    if (value === undefined || value === null) {
        return fallback;
    }
    if (!Number.isInteger(value) || value < 0 || value > max) {
        throw new OxError('bad-argument', `${what} must be a whole number from 0 to ${max}`);
    }
    return value;
}

// Channels of an AudioBuffer, or { sampleRate, channels: [Float32Array, ...] },
// interleaved.
function musicOf(music) {
    let channels;
    if (music && typeof music.getChannelData === 'function') {
        channels = [];
        for (let c = 0; c < music.numberOfChannels; ++c) {
            channels.push(music.getChannelData(c));
        }
    } else if (music && Array.isArray(music.channels)) {
        channels = music.channels;
    } else {
        throw new OxError('music-refused', 'the music is not decoded audio');
    }
    const rate = music.sampleRate;
    const frames = channels.length > 0 ? channels[0].length : 0;
    if (!Number.isInteger(rate) || rate <= 0 || frames === 0 || channels.some((c) => c.length !== frames)) {
        throw new OxError('music-refused', 'the music holds no audio');
    }
    const interleaved = new Float32Array(frames * channels.length);
    for (let c = 0; c < channels.length; ++c) {
        const data = channels[c];
        for (let i = 0; i < frames; ++i) {
            interleaved[i * channels.length + c] = data[i];
        }
    }
    return { interleaved, frames, channels: channels.length, rate };
}

function takeSamples(M, count) {
    if (count < 0) {
        const [code, message] = encodeFailures[count] || ['failed', 'the transmitter failed'];
        throw new OxError(code, message);
    }
    const ptr = M._oxw_samples();
    const out = heap(M, Int16Array, ptr, count).slice();
    M._oxw_free_samples();
    return out;
}

function encodeSession(M, kind, bytes, name, options) {
    const o = options || {};
    const frames = checkFrames(o.frames);
    const compress = o.compress === undefined ? true : !!o.compress;
    const encrypt = o.passphrase !== undefined && o.passphrase !== null;
    const pass = encrypt ? new TextEncoder().encode(String(o.passphrase)) : new Uint8Array(0);
    if (encrypt && pass.length === 0) {
        throw new OxError('no-passphrase', 'encryption needs a passphrase that is not empty');
    }
    const nameBytes = new TextEncoder().encode((name || 'file') + '\0');
    try {
        return withBytes(M, bytes, (objectPtr, length) =>
            withBytes(M, pass, (passPtr, passLength) =>
                withBytes(M, nameBytes, (namePtr) =>
                    takeSamples(M, M._oxw_encode(kind, objectPtr, length, namePtr, compress ? 1 : 0,
                                                 encrypt ? 1 : 0, passPtr, passLength, frames)))));
    } finally {
        pass.fill(0);
    }
}

function encodeMasked(M, bytes, options) {
    const o = options;
    if (o.passphrase !== undefined && o.passphrase !== null) {
        throw new OxError('bad-argument', 'the masked mode sends the text plain: no passphrase');
    }
    const frames = checkFrames(o.frames);
    const level = checkRange(o.level, 3, MAX_PSYCHO_LEVEL, 'level');
    const volume = checkRange(o.volume, 5, MAX_VOLUME, 'volume');
    const m = musicOf(o.music);
    const musicBytes = new Uint8Array(m.interleaved.buffer, m.interleaved.byteOffset, m.interleaved.byteLength);
    return withBytes(M, bytes, (textPtr, length) =>
        withBytes(M, musicBytes, (musicPtr) =>
            takeSamples(M, M._oxw_encode_masked(textPtr, length, musicPtr, m.frames, m.channels, m.rate, level,
                                                volume, frames))));
}

function makeLibrary(M) {
    return {
        module: M,
        // A text as 44.1 kHz 16-bit PCM. options: compress (default true),
        // passphrase (encrypts), frames (default: as oxtx), music (decoded
        // audio: the masked mode, as oxtx --music, with level 0-7 and
        // volume 0-10; the text then goes plain).
        encodeText(text, options = {}) {
            const bytes = new TextEncoder().encode(String(text));
            if (bytes.length > MAX_MESSAGE_BYTES) {
                throw new OxError('too-large', `the message is ${bytes.length} bytes; at most ${MAX_MESSAGE_BYTES}`);
            }
            if (options.music !== undefined && options.music !== null) {
                return encodeMasked(M, bytes, options);
            }
            return encodeSession(M, 0, bytes, null, options);
        },
        // A file (its bytes and name), with the options of encodeText but music.
        encodeFile(bytes, name, options = {}) {
            const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
            if (data.length > MAX_FILE_BYTES) {
                throw new OxError('too-large', `the file is ${data.length} bytes; at most ${MAX_FILE_BYTES}`);
            }
            if (options.music !== undefined && options.music !== null) {
                throw new OxError('bad-argument', 'the masked mode sends a text only');
            }
            const base = String(name || 'file').split(/[\\/]/).pop() || 'file';
            return encodeSession(M, 1, data, base, options);
        },
        // Milliseconds per frame of the frame path, over `frames` frames.
        frameTime(text, frames = 20) {
            const t = new TextEncoder().encode(String(text) + '\0');
            return withBytes(M, t, (ptr) => M._oxw_frame_time(ptr, frames));
        },
    };
}

// Loads the module once; later calls return the same library.
export async function load() {
    if (lib) {
        return lib;
    }
    if (!loading) {
        loading = instantiate().then((M) => {
            lib = makeLibrary(M);
            return lib;
        });
    }
    return loading;
}

function loaded() {
    if (!lib) {
        throw new OxError('not-loaded', 'call and await load() first');
    }
    return lib.module;
}

// Converts the transmitter's 44.1 kHz samples to another rate, block after
// block (libsamplerate's medium sinc converter, as the receiver uses).
export class Converter {
    constructor(rate) {
        this.M = loaded();
        this.rate = rate;
        this.handle = this.M._oxw_converter_open(rate);
        if (this.handle === 0) {
            throw new OxError('bad-argument', `cannot convert to ${rate} Hz`);
        }
    }

    // Int16Array in, Float32Array (full scale 1) out; last flushes the end.
    process(samples, last = false) {
        const M = this.M;
        const capacity = Math.ceil(samples.length * this.rate / SAMPLE_RATE) + 256;
        const inPtr = M._malloc(Math.max(2, samples.length * 2));
        const outPtr = M._malloc(capacity * 4);
        try {
            heap(M, Int16Array, inPtr, samples.length).set(samples);
            const n = M._oxw_converter_run(this.handle, inPtr, samples.length, last ? 1 : 0, outPtr, capacity);
            if (n < 0) {
                throw new OxError('failed', 'the rate converter failed');
            }
            return heap(M, Float32Array, outPtr, n).slice();
        } finally {
            M._free(inPtr);
            M._free(outPtr);
        }
    }

    close() {
        if (this.handle) {
            this.M._oxw_converter_close(this.handle);
            this.handle = 0;
        }
    }
}

// The samples as floats at `rate` (the library's converter when it is not
// 44.1 kHz).
export function toRate(samples, rate) {
    if (rate === SAMPLE_RATE) {
        const out = new Float32Array(samples.length);
        for (let i = 0; i < samples.length; ++i) {
            out[i] = samples[i] / 32768;
        }
        return out;
    }
    const c = new Converter(rate);
    try {
        return c.process(samples, true);
    } finally {
        c.close();
    }
}

const kPushBlock = 4096;

// The streaming receiver at any rate from 8000 to 192000 Hz.
export class Receiver {
    constructor(sampleRate, options = {}) {
        this.M = loaded();
        this.handle = this.M._oxw_rx_open(sampleRate);
        if (this.handle === 0) {
            throw new OxError('bad-argument', `a receiver cannot run at ${sampleRate} Hz (8000 to 192000)`);
        }
        this.buffer = this.M._malloc(kPushBlock * 4);
        this.stats = this.M._malloc(6 * 4);
        if (options.passphrase !== undefined && options.passphrase !== null && options.passphrase !== '') {
            const bytes = new TextEncoder().encode(String(options.passphrase));
            try {
                withBytes(this.M, bytes, (ptr, length) => this.M._oxw_rx_passphrase(this.handle, ptr, length));
            } finally {
                bytes.fill(0);
            }
        }
    }

    // Float32Array (full scale 1) in; progress and the object decoded, if any.
    push(samples) {
        const M = this.M;
        if (!this.handle) {
            throw new OxError('closed', 'the receiver is closed');
        }
        let object = null;
        let problem = null;
        for (let at = 0; at < samples.length || (samples.length === 0 && at === 0); at += kPushBlock) {
            const n = Math.min(kPushBlock, samples.length - at);
            heap(M, Float32Array, this.buffer, n).set(samples.subarray(at, at + n));
            const waiting = M._oxw_rx_push(this.handle, this.buffer, n);
            if (waiting < 0) {
                throw new OxError(waiting === -2 ? 'failed' : 'bad-argument', 'the receiver refused the samples');
            }
            const p = M._oxw_rx_problem(this.handle);
            if (p !== 0) {
                problem = rxProblems[p] || null;
            }
            if (waiting > 0 && object === null) {
                object = this.take();
            }
            if (samples.length === 0) {
                break;
            }
        }
        M._oxw_rx_stats(this.handle, this.stats);
        const v = heap(M, Float32Array, this.stats, 6);
        return {
            framesSeen: v[0],
            headersDecoded: v[1],
            coverage: v[2],
            attempts: v[3],
            snrDb: v[4],
            clockPpm: v[5],
            problem,
            object,
        };
    }

    take() {
        const M = this.M;
        const o = M._oxw_rx_take(this.handle);
        if (o === 0) {
            return null;
        }
        const kind = M._oxw_object_kind(o) === 1 ? 'file' : 'message';
        const length = M._oxw_object_length(o);
        const data = heap(M, Uint8Array, M._oxw_object_data(o), length).slice();
        const name = M.UTF8ToString(M._oxw_object_name(o));
        const text = kind === 'message' ? new TextDecoder('utf-8').decode(data) : null;
        return { kind, name, data, text };
    }

    close() {
        if (this.handle) {
            this.M._oxw_rx_close(this.handle);
            this.M._free(this.buffer);
            this.M._free(this.stats);
            this.handle = 0;
        }
    }
}

// ---- WAV files.

// A 16-bit mono RIFF/WAVE file of the samples.
export function encodeWav(samples, rate = SAMPLE_RATE) {
    const bytes = new Uint8Array(44 + samples.length * 2);
    const v = new DataView(bytes.buffer);
    const tag = (at, s) => [...s].forEach((ch, i) => v.setUint8(at + i, ch.charCodeAt(0)));
    tag(0, 'RIFF');
    v.setUint32(4, 36 + samples.length * 2, true);
    tag(8, 'WAVE');
    tag(12, 'fmt ');
    v.setUint32(16, 16, true);
    v.setUint16(20, 1, true);
    v.setUint16(22, 1, true);
    v.setUint32(24, rate, true);
    v.setUint32(28, rate * 2, true);
    v.setUint16(32, 2, true);
    v.setUint16(34, 16, true);
    tag(36, 'data');
    v.setUint32(40, samples.length * 2, true);
    for (let i = 0; i < samples.length; ++i) {
        v.setInt16(44 + i * 2, samples[i], true);
    }
    return bytes;
}

// A PCM (8, 16, 24, 32-bit integer) or 32/64-bit float WAV file as
// { sampleRate, channels: [Float32Array] }, scaled as libsndfile scales
// integers (x / 2^(bits - 1)); null when it is not such a file.
export function decodeWav(input) {
    const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
    const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
    if (bytes.length < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') {
        return null;
    }
    let format = null;
    let at = 12;
    while (at + 8 <= bytes.length) {
        const id = tag(at);
        const size = v.getUint32(at + 4, true);
        const body = at + 8;
        if (id === 'fmt ' && size >= 16 && body + 16 <= bytes.length) {
            let code = v.getUint16(body, true);
            if (code === 0xFFFE && size >= 40) {
                code = v.getUint16(body + 24, true);  // WAVE_FORMAT_EXTENSIBLE: the sub-format
            }
            format = { code, channels: v.getUint16(body + 2, true), rate: v.getUint32(body + 4, true),
                       bits: v.getUint16(body + 14, true) };
        } else if (id === 'data' && format) {
            const { code, channels, rate, bits } = format;
            const width = bits / 8;
            if (channels < 1 || rate < 1 || !Number.isInteger(width) || width < 1) {
                return null;
            }
            const length = Math.min(size, bytes.length - body);
            const frames = Math.floor(length / (width * channels));
            const out = Array.from({ length: channels }, () => new Float32Array(frames));
            const read = (p) => {
                if (code === 3 && bits === 32) return v.getFloat32(p, true);
                if (code === 3 && bits === 64) return v.getFloat64(p, true);
                if (code !== 1) return NaN;
                if (bits === 8) return (bytes[p] - 128) / 128;
                if (bits === 16) return v.getInt16(p, true) / 32768;
                if (bits === 24) return ((v.getUint8(p) | (v.getUint8(p + 1) << 8) | (v.getInt8(p + 2) << 16))) / 8388608;
                if (bits === 32) return v.getInt32(p, true) / 2147483648;
                return NaN;
            };
            for (let i = 0; i < frames; ++i) {
                for (let c = 0; c < channels; ++c) {
                    const x = read(body + (i * channels + c) * width);
                    if (Number.isNaN(x)) {
                        return null;
                    }
                    out[c][i] = x;
                }
            }
            return { sampleRate: rate, channels: out };
        }
        at = body + size + (size & 1);
    }
    return null;
}
