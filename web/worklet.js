// The page's audio processors.
//
// ox-player plays the blocks of samples the page posts, in order,
// at the context's rate, and reports what it played.
//
// Messages in: { samples: Float32Array } (appended), { end: true } (no more
// will come), { stop: true }. Messages out: { played: Float32Array } for
// every block rendered when the processor was created with { tap: true },
// { level: rms } now and then, and { ended: true } once everything played.
class OxPlayer extends AudioWorkletProcessor {
    constructor(options) {
        super();
        this.queue = [];
        this.offset = 0;
        this.ending = false;
        this.done = false;
        this.tap = !!(options && options.processorOptions && options.processorOptions.tap);
        this.port.onmessage = (e) => {
            const m = e.data;
            if (m.samples) {
                this.queue.push(m.samples);
            } else if (m.end) {
                this.ending = true;
            } else if (m.stop) {
                this.queue = [];
                this.ending = true;
            }
        };
    }

    process(inputs, outputs) {
        const out = outputs[0][0];
        let at = 0;
        while (at < out.length && this.queue.length > 0) {
            const block = this.queue[0];
            const n = Math.min(out.length - at, block.length - this.offset);
            out.set(block.subarray(this.offset, this.offset + n), at);
            at += n;
            this.offset += n;
            if (this.offset === block.length) {
                this.queue.shift();
                this.offset = 0;
            }
        }
        const played = at;
        out.fill(0, at);
        for (let c = 1; c < outputs[0].length; ++c) {
            outputs[0][c].set(out);
        }
        if (this.tap && played > 0) {
            this.port.postMessage({ played: out.slice(0, played) });
        }
        if (this.ending && this.queue.length === 0 && !this.done) {
            this.done = true;
            this.port.postMessage({ ended: true });
        }
        return !this.done;
    }
}

registerProcessor('ox-player', OxPlayer);

// ox-recorder posts what its input hears, in blocks of 4096 samples
// ({ samples: Float32Array }, the first channel).
class OxRecorder extends AudioWorkletProcessor {
    constructor() {
        super();
        this.block = new Float32Array(4096);
        this.used = 0;
    }

    process(inputs) {
        const input = inputs[0] && inputs[0][0];
        if (input) {
            let at = 0;
            while (at < input.length) {
                const n = Math.min(input.length - at, this.block.length - this.used);
                this.block.set(input.subarray(at, at + n), this.used);
                this.used += n;
                at += n;
                if (this.used === this.block.length) {
                    this.port.postMessage({ samples: this.block }, [this.block.buffer]);
                    this.block = new Float32Array(4096);
                    this.used = 0;
                }
            }
        }
        return true;
    }
}

registerProcessor('ox-recorder', OxRecorder);
