// A zip of stored members (no compression), laid out as PKWARE's APPNOTE
// has it: each member's local header followed by its bytes as they are, then
// the central directory and the end of central directory record, with the
// ZIP64 extra field and end records where a size or an offset reaches 32
// bits. The page loads this file; its workers get kelboZip's text (for crc32).
function kelboZip() {
  'use strict';

  // 0xffffffff in a 32-bit field means "in the ZIP64 record", so a value
  // that large goes there too.
  const k_max32 = 0xffffffff;
  const k_stored = 0;
  // The APPNOTE version a reader needs: 1.0 for stored members, 4.5 for ZIP64.
  const k_version_stored = 10;
  const k_version_zip64 = 45;
  const k_zip64_extra = 0x0001;

  // Eight tables of 256: the CRC of a byte, and of it followed by 1 to 7
  // zero bytes, so that the loop takes eight bytes a step.
  let tables = null;
  function crcTables() {
    const t = new Uint32Array(8 * 256);
    for (let n = 0; n < 256; ++n) {
      let c = n;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      t[n] = c;
    }
    for (let k = 256; k < t.length; ++k) t[k] = (t[k - 256] >>> 8) ^ t[t[k - 256] & 0xff];
    return t;
  }

  // The zip's CRC-32 (reflected, polynomial 0xedb88320) of `bytes`, going
  // on from `crc`, the CRC-32 of what came before (0 for nothing).
  function crc32(crc, bytes) {
    const t = (tables ??= crcTables());
    let c = ~crc;
    let i = 0;
    for (const whole = bytes.length - (bytes.length % 8); i < whole; i += 8) {
      const low = c ^ (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24));
      c = t[1792 + (low & 0xff)] ^ t[1536 + ((low >>> 8) & 0xff)] ^ t[1280 + ((low >>> 16) & 0xff)] ^
        t[1024 + (low >>> 24)] ^ t[768 + bytes[i + 4]] ^ t[512 + bytes[i + 5]] ^ t[256 + bytes[i + 6]] ^
        t[bytes[i + 7]];
    }
    for (; i < bytes.length; ++i) c = t[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return ~c >>> 0;
  }

  // One record of little-endian fields: [bytes, value] pairs (2, 4 or 8
  // bytes) and Uint8Arrays as they are.
  function record(...fields) {
    const size = fields.reduce((sum, f) => sum + (f instanceof Uint8Array ? f.length : f[0]), 0);
    const bytes = new Uint8Array(size);
    const view = new DataView(bytes.buffer);
    let at = 0;
    for (const field of fields) {
      if (field instanceof Uint8Array) {
        bytes.set(field, at);
        at += field.length;
        continue;
      }
      const [width, value] = field;
      if (width === 2) view.setUint16(at, value, true);
      else if (width === 4) view.setUint32(at, value, true);
      else view.setBigUint64(at, BigInt(value), true);
      at += width;
    }
    return bytes;
  }

  // MS-DOS time and date, as the headers hold them (two-second steps, local time).
  function dosTime(date) {
    return [(date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
      ((date.getFullYear() - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate()];
  }

  // The parts of the zip, in order, for new Blob(parts): `members` are
  // { name, size, crc, data }, data what a Blob takes (a Blob, bytes);
  // `date` their modification time.
  function zipParts(members, date) {
    const [time, day] = dosTime(date);
    const parts = [];
    const central = [];
    let offset = 0;
    for (const member of members) {
      const name = new TextEncoder().encode(member.name);
      const large = member.size >= k_max32;
      const far = offset >= k_max32;
      const version = large || far ? k_version_zip64 : k_version_stored;
      const size32 = large ? k_max32 : member.size;
      // Both sizes in the local header's ZIP64 field; in the central
      // directory's, those of its fields that hold 0xffffffff, in order.
      const localExtra = large
        ? record([2, k_zip64_extra], [2, 16], [8, member.size], [8, member.size]) : new Uint8Array(0);
      const wide = [...(large ? [member.size, member.size] : []), ...(far ? [offset] : [])];
      const centralExtra = wide.length > 0
        ? record([2, k_zip64_extra], [2, 8 * wide.length], ...wide.map((value) => [8, value]))
        : new Uint8Array(0);
      const common = [[2, version], [2, 0], [2, k_stored], [2, time], [2, day], [4, member.crc],
        [4, size32], [4, size32], [2, name.length]];
      const local = record([4, 0x04034b50], ...common, [2, localExtra.length], name, localExtra);
      // Made by MS-DOS (upper byte 0): no permissions to give the files.
      central.push(record([4, 0x02014b50], [2, version], ...common, [2, centralExtra.length],
        [2, 0], [2, 0], [2, 0], [4, 0], [4, far ? k_max32 : offset], name, centralExtra));
      parts.push(local, member.data);
      offset += local.length + member.size;
    }
    const directorySize = central.reduce((sum, entry) => sum + entry.length, 0);
    parts.push(...central);
    const count = members.length;
    if (offset >= k_max32 || directorySize >= k_max32) {
      const end64 = offset + directorySize;
      parts.push(record([4, 0x06064b50], [8, 44], [2, k_version_zip64], [2, k_version_zip64],
        [4, 0], [4, 0], [8, count], [8, count], [8, directorySize], [8, offset]));
      parts.push(record([4, 0x07064b50], [4, 0], [8, end64], [4, 1]));
    }
    parts.push(record([4, 0x06054b50], [2, 0], [2, 0], [2, count], [2, count],
      [4, Math.min(directorySize, k_max32)], [4, Math.min(offset, k_max32)], [2, 0]));
    return parts;
  }

  return { crc32, zipParts };
}
