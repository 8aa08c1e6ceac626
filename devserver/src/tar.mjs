// A minimal gzip-compressed tar (ustar) writer for the demo disk images: the
// host-tool stand-in for hdiutil unpacks such an archive as the volume.
import { gzipSync } from "node:zlib";

const BLOCK = 512;

function octal(value, width) {
  return `${value.toString(8).padStart(width - 1, "0")}\0`;
}

// ustar keeps names over 100 bytes by moving leading folders into the prefix field.
function splitName(name) {
  if (Buffer.byteLength(name) <= 100) return ["", name];
  for (let cut = name.indexOf("/"); cut !== -1; cut = name.indexOf("/", cut + 1)) {
    const prefix = name.slice(0, cut);
    const rest = name.slice(cut + 1);
    if (Buffer.byteLength(prefix) <= 155 && Buffer.byteLength(rest) <= 100) return [prefix, rest];
  }
  throw new Error(`name too long for a tar header: ${name}`);
}

function header(name, { size, mode, folder }) {
  const block = Buffer.alloc(BLOCK);
  const [prefix, shortName] = splitName(name);
  block.write(shortName, 0);
  block.write(octal(mode, 8), 100);
  block.write(octal(0, 8), 108); // uid
  block.write(octal(0, 8), 116); // gid
  block.write(octal(size, 12), 124);
  block.write(octal(Date.UTC(2025, 0, 1) / 1000, 12), 136);
  block.write("        ", 148); // checksum counts as blanks while it is computed
  block.write(folder ? "5" : "0", 156);
  block.write("ustar\0" + "00", 257);
  block.write(prefix, 345);
  let sum = 0;
  for (const byte of block) sum += byte;
  block.write(`${sum.toString(8).padStart(6, "0")}\0 `, 148);
  return block;
}

/** entries: [{ name, data?, mode? }]; a name ending in "/" is a folder. */
export function buildTarGz(entries) {
  const parts = [];
  for (const entry of entries) {
    const folder = entry.name.endsWith("/");
    const data = folder ? Buffer.alloc(0) : Buffer.from(entry.data ?? "");
    parts.push(header(entry.name, { size: data.length, mode: entry.mode ?? (folder ? 0o755 : 0o644), folder }));
    parts.push(data, Buffer.alloc((BLOCK - (data.length % BLOCK)) % BLOCK));
  }
  parts.push(Buffer.alloc(BLOCK * 2));
  return gzipSync(Buffer.concat(parts));
}
