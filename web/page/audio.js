// The audio worklet: plays the song frames the program renders, in the order they come, and
// counts the render quanta it had to fill with silence while a song played (underruns).
class SongSink extends AudioWorkletProcessor {
  constructor() {
    super();
    this.chunks = [];     // [left, right] Float32Arrays, oldest first
    this.offset = 0;      // frames of chunks[0] already played
    this.queued = 0;      // frames waiting
    this.playing = false;
    this.underruns = 0;
    this.played = 0;
    // Never more than this waits: a suspended output (no gesture yet) keeps the latest part.
    this.maxQueued = sampleRate;
    this.port.onmessage = (e) => {
      const m = e.data;
      if (m.frames) {
        this.chunks.push(m.frames);
        this.queued += m.frames[0].length;
        while (this.queued - this.offset > this.maxQueued && this.chunks.length > 1) {
          this.queued -= this.chunks[0][0].length;
          this.chunks.shift();
          this.offset = 0;
        }
      } else if (m.start) {
        this.playing = true;
      } else if (m.stop) {
        this.playing = false;
        this.chunks = [];
        this.offset = 0;
        this.queued = 0;
      } else if (m.report) {
        this.port.postMessage({ underruns: this.underruns, played: this.played });
      }
    };
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    let done = 0;
    while (done < left.length && this.chunks.length) {
      const [l, r] = this.chunks[0];
      const n = Math.min(left.length - done, l.length - this.offset);
      left.set(l.subarray(this.offset, this.offset + n), done);
      if (right) right.set(r.subarray(this.offset, this.offset + n), done);
      done += n;
      this.offset += n;
      if (this.offset === l.length) {
        this.queued -= l.length;
        this.chunks.shift();
        this.offset = 0;
      }
    }
    if (done < left.length) {
      left.fill(0, done);
      if (right) right.fill(0, done);
      if (this.playing) ++this.underruns;
    }
    this.played += done;
    return true;
  }
}

registerProcessor("song-sink", SongSink);
