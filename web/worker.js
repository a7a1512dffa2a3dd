// One extraction worker: the WebAssembly core measures a track's loudness or
// renders one file at a time from the File it is given, read in slices with FileReaderSync, into an
// output held as fixed-size chunks (the FLAC sink reads back and overwrites
// what it wrote), which becomes a Blob once the file is complete. Nothing of
// an unfinished file leaves the worker. It also gives the CRC-32 of finished
// files for the zip of them all.
//
// The page loads this file to have kelboWorker's text: each worker is made
// from a blob: of the module, zip.js and this file's functions (app.js), and
// runs kelboWorker.
function kelboWorker() {
  'use strict';

  const k_chunk_bytes = 1 << 20;
  // How often the worker reports progress, in milliseconds.
  const k_progress_interval_ms = 100;

  let core = null;
  let archive = null;
  // The archive's size when the user chose it (a File sent to a worker after
  // its file went away may say 0).
  let archiveBytes = 0;
  const reader = new FileReaderSync();

  // The output of the track being written.
  const output = {
    chunks: [],
    byteCount: 0,
    reset() { this.chunks = []; this.byteCount = 0; },
    // Calls visit(chunk, offsetInChunk, offsetInBytes, length) over
    // [byteOffset, byteOffset + size), which must lie within the chunks.
    walk(byteOffset, size, visit) {
      let done = 0;
      while (done < size) {
        const at = byteOffset + done;
        const chunk = this.chunks[Math.floor(at / k_chunk_bytes)];
        const inChunk = at % k_chunk_bytes;
        const length = Math.min(size - done, k_chunk_bytes - inChunk);
        visit(chunk, inChunk, done, length);
        done += length;
      }
    },
    append(bytes) {
      let done = 0;
      while (done < bytes.length) {
        const inChunk = this.byteCount % k_chunk_bytes;
        if (inChunk === 0) this.chunks.push(new Uint8Array(k_chunk_bytes));
        const length = Math.min(bytes.length - done, k_chunk_bytes - inChunk);
        this.chunks[this.chunks.length - 1].set(bytes.subarray(done, done + length), inChunk);
        done += length;
        this.byteCount += length;
      }
    },
    blob() {
      const parts = this.chunks.map((chunk, i) =>
        i === this.chunks.length - 1 ? chunk.subarray(0, this.byteCount - i * k_chunk_bytes) : chunk);
      return new Blob(parts, { type: 'application/octet-stream' });
    },
  };

  let lastProgress = 0;
  function reportProgress(track) {
    const now = performance.now();
    if (now - lastProgress >= k_progress_interval_ms) {
      lastProgress = now;
      postMessage({ type: 'progress', track, frames: core._kelbo_frames_done() });
    }
  }

  async function load() {
    core = await createKelbo();
    // The hooks of web/kelbo_web.cpp; each returns the bytes moved or -1.
    core.kelboRead = (byteOffset, pointer, size) => {
      try {
        const bytes = reader.readAsArrayBuffer(archive.slice(byteOffset, byteOffset + size));
        // Fewer bytes than the File holds there: it changed or went away
        // since it was chosen (Chromium then gives nothing rather than an error).
        if (bytes.byteLength < Math.min(size, Math.max(0, archiveBytes - byteOffset))) return -1;
        core.HEAPU8.set(new Uint8Array(bytes), pointer);
        return bytes.byteLength;
      } catch (error) {
        return -1;
      }
    };
    core.kelboAppend = (pointer, size) => {
      try {
        output.append(core.HEAPU8.subarray(pointer, pointer + size));
      } catch (error) {
        return -1;  // out of memory for another chunk
      }
      reportProgress(core.currentTrack);
      return size;
    };
    core.kelboOverwrite = (byteOffset, pointer, size) => {
      if (byteOffset + size > output.byteCount) return -1;
      const bytes = core.HEAPU8.subarray(pointer, pointer + size);
      output.walk(byteOffset, size, (chunk, inChunk, done, length) =>
        chunk.set(bytes.subarray(done, done + length), inChunk));
      return size;
    };
    core.kelboReadBack = (byteOffset, pointer, size) => {
      if (byteOffset + size > output.byteCount) return -1;
      const heap = core.HEAPU8;
      output.walk(byteOffset, size, (chunk, inChunk, done, length) =>
        heap.set(chunk.subarray(inChunk, inChunk + length), pointer + done));
      return size;
    };
  }
  // The core is loaded for the first track (a worker that only sums needs none).
  let loaded = null;

  // Each Blob's CRC-32, read in slices of this many bytes.
  const k_sum_slice_bytes = 16 << 20;
  function checksums(blobs) {
    const zip = kelboZip();
    return blobs.map((blob) => {
      let crc = 0;
      for (let at = 0; at < blob.size; at += k_sum_slice_bytes) {
        const slice = reader.readAsArrayBuffer(blob.slice(at, at + k_sum_slice_bytes));
        crc = zip.crc32(crc, new Uint8Array(slice));
      }
      return crc;
    });
  }

  // A job measures one track's files for the loudness of the set
  // ('measure'), or writes one file ('extract') with the figures of the
  // whole set where the settings ask for them.
  onmessage = async (event) => {
    const job = event.data;
    if (job.type === 'checksums') {
      postMessage({ type: 'checksums', crcs: checksums(job.blobs) });
      return;
    }
    loaded ??= load();
    await loaded;
    archive = job.archive;
    archiveBytes = job.archiveBytes;
    kelboSetCover(core, job.cover);
    const settings = [job.text, job.format, job.loopPoints ? 1 : 0, job.archive.name];
    if (job.type === 'measure') {
      const result = JSON.parse(core.ccall('kelbo_measure', 'string',
        ['number', 'string', 'string', 'number', 'string'], [job.index, ...settings]));
      const at = core._kelbo_figures() / Float64Array.BYTES_PER_ELEMENT;
      const figures = core.HEAPF64.slice(at, at + result.count);
      postMessage({ type: 'measured', message: result.message, figures }, [figures.buffer]);
      return;
    }
    let figureCount = 0;
    if (job.figures) {
      const at = core._kelbo_input(job.figures.byteLength) / Float64Array.BYTES_PER_ELEMENT;
      core.HEAPF64.set(job.figures, at);
      figureCount = job.figures.length;
    }
    output.reset();
    core.currentTrack = job.index + 1;
    const result = JSON.parse(core.ccall('kelbo_extract', 'string',
      ['number', 'number', 'string', 'string', 'number', 'string', 'number'],
      [job.index, job.part, ...settings, figureCount]));
    const blob = result.written ? output.blob() : null;
    output.reset();
    postMessage({ type: 'done', index: job.index, name: result.name, message: result.message,
                  written: result.written, blob });
  };
}

// Gives the core the cover chosen in the page: { name, bytes } (bytes null:
// the browser could not read the file), or none. Returns what keeps it from
// being the cover, or ''. The page calls it for its own core, each worker for its.
function kelboSetCover(core, cover) {
  if (cover?.bytes) core.HEAPU8.set(cover.bytes, core._kelbo_input(cover.bytes.length));
  return core.ccall('kelbo_cover', 'string', ['string', 'number'],
    [cover?.name ?? '', cover ? (cover.bytes?.length ?? -1) : 0]);
}
