// The page's zip (web/zip.js) past 32 bits, as unzip reads it: a member of
// 4 GiB and one byte, whose sizes go in ZIP64 extra fields, and one after it
// at an offset past 4 GiB, with the ZIP64 end records. The large member is
// zeros, a hole in a sparse file, so that only the records are written.
// The browser tests read the page's zips of small files.
//
//   node tests/web/zip_test.mjs [REPO]
import { spawnSync } from 'node:child_process';
import { mkdtemp, open, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import vm from 'node:vm';
import assert from 'node:assert/strict';

const repo = resolve(process.argv[2] ?? join(import.meta.dirname, '..', '..'));
vm.runInThisContext(await readFile(join(repo, 'web/zip.js'), 'utf8'));
const zip = kelboZip();  // eslint-disable-line no-undef

const largeSize = 2 ** 32 + 1;
const zeros = new Uint8Array(1 << 24);
let largeCrc = 0;
for (let done = 0; done < largeSize; done += zeros.length) {
  largeCrc = zip.crc32(largeCrc, zeros.subarray(0, Math.min(zeros.length, largeSize - done)));
}
const small = new TextEncoder().encode('after the first 4 GiB\n');
const hole = { size: largeSize };
const members = [
  { name: 'large.wav', size: largeSize, crc: largeCrc, data: hole },
  { name: 'small.txt', size: small.length, crc: zip.crc32(0, small), data: small },
];

const scratch = await mkdtemp(join(tmpdir(), 'kelbo-zip-test-'));
try {
  const path = join(scratch, 'large.zip');
  const file = await open(path, 'w');
  let at = 0;
  for (const part of zip.zipParts(members, new Date(2024, 0, 2, 3, 4, 6))) {
    if (part !== hole) await file.write(part, 0, part.length, at);
    at += part.length ?? part.size;
  }
  await file.truncate(at);
  await file.close();

  const unzip = (...args) => spawnSync('unzip', [...args, path], { encoding: 'utf8' });
  const tested = unzip('-t');
  assert.equal(tested.status, 0, tested.stdout + tested.stderr);
  assert.match(tested.stdout, /No errors detected/);
  // unzip -v: length, method, size, ratio, date, time, CRC-32, name.
  const listed = unzip('-v').stdout.split('\n')
    .map((line) => line.match(/^\s*(\d+)\s+(\S+)\s+(\d+)\s+\S+\s+(\S+)\s+(\S+)\s+([0-9a-f]{8})\s+(\S+)$/))
    .filter(Boolean).map(([, length, method, size, date, time, crc, name]) =>
      ({ length: Number(length), method, size: Number(size), date, time, crc, name }));
  assert.deepEqual(listed, members.map((member) => ({
    length: member.size, method: 'Stored', size: member.size, date: '2024-01-02', time: '03:04',
    crc: member.crc.toString(16).padStart(8, '0'), name: member.name,
  })));
  const read = spawnSync('unzip', ['-p', path, 'small.txt']);
  assert.deepEqual(new Uint8Array(read.stdout), small);
  console.log('ok   zip: a member past 4 GiB and one after it, as unzip reads them');
} finally {
  await rm(scratch, { recursive: true, force: true });
}
