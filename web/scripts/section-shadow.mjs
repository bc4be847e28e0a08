// Draws the shadow of a result section (the page's `--shadow` around a box with `--radius` corners) once,
// as a PNG for a nine-slice `border-image`, and prints the image as a data URL for styles.css.
//
// A blurred `box-shadow` is blurred again for every strip of the page that is drawn, so on a tall section
// scrolled in the program's web view with software drawing it cost most of every frame; an image's nine
// slices cost a copy of the pixels they cover. The shadow follows the CSS rules for `box-shadow`: the box
// offset, blurred by a Gaussian of standard deviation half the blur radius, then cut away inside the box;
// the first shadow of the list drawn over the second. Drawn at SCALE device pixels per CSS pixel.
//
//   node scripts/section-shadow.mjs [out.png]
import { writeFileSync } from 'node:fs'
import { deflateSync } from 'node:zlib'

const SCALE = 2
const RADIUS = 12 // --radius
const SHADOWS = [
  { y: 1, blur: 3, alpha: 0.08 }, // --shadow, first (drawn on top)
  { y: 1, blur: 2, alpha: 0.06 },
]
/** How far the image reaches beyond the box (border-image-outset), and the slice from its edges (CSS px). */
export const OUTSET = 6
export const SLICE = 24
const MIDDLE = 4 // the box's straight part between the slices
const SIZE = 2 * SLICE + MIDDLE // CSS px, square

const n = SIZE * SCALE
const box = { x0: OUTSET, y0: OUTSET, x1: SIZE - OUTSET, y1: SIZE - OUTSET }

// How much of the device pixel (px, py) the rounded box covers, shifted down by dy CSS px (4x4 samples).
function coverage(px, py, dy) {
  let inside = 0
  for (let sy = 0; sy < 4; sy++)
    for (let sx = 0; sx < 4; sx++) {
      const x = (px + (sx + 0.5) / 4) / SCALE
      const y = (py + (sy + 0.5) / 4) / SCALE - dy
      if (x < box.x0 || x > box.x1 || y < box.y0 || y > box.y1) continue
      const cx = Math.min(Math.max(x, box.x0 + RADIUS), box.x1 - RADIUS)
      const cy = Math.min(Math.max(y, box.y0 + RADIUS), box.y1 - RADIUS)
      if ((x - cx) ** 2 + (y - cy) ** 2 <= RADIUS ** 2) inside++
    }
  return inside / 16
}

function blur(plane, sigma) {
  const r = Math.ceil(3 * sigma)
  const k = []
  for (let i = -r; i <= r; i++) k.push(Math.exp(-(i * i) / (2 * sigma * sigma)))
  const sum = k.reduce((a, b) => a + b, 0)
  const pass = (src, horizontal) => {
    const out = new Float64Array(n * n)
    for (let y = 0; y < n; y++)
      for (let x = 0; x < n; x++) {
        let v = 0
        for (let i = -r; i <= r; i++) {
          const xx = horizontal ? x + i : x
          const yy = horizontal ? y : y + i
          if (xx >= 0 && xx < n && yy >= 0 && yy < n) v += src[yy * n + xx] * k[i + r]
        }
        out[y * n + x] = v / sum
      }
    return out
  }
  return pass(pass(plane, true), false)
}

const alpha = new Float64Array(n * n) // of the shadows drawn so far, bottom first
for (const s of [...SHADOWS].reverse()) {
  const shape = new Float64Array(n * n)
  for (let y = 0; y < n; y++) for (let x = 0; x < n; x++) shape[y * n + x] = coverage(x, y, s.y)
  const blurred = blur(shape, (s.blur / 2) * SCALE)
  for (let i = 0; i < n * n; i++) {
    const a = blurred[i] * s.alpha
    alpha[i] = a + alpha[i] * (1 - a)
  }
}
// Nothing inside the box: its background shows there.
for (let y = 0; y < n; y++) for (let x = 0; x < n; x++) alpha[y * n + x] *= 1 - coverage(x, y, 0)

// Black with the alpha: an 8-bit grey-and-alpha PNG.
const raw = Buffer.alloc(n * (1 + 2 * n))
for (let y = 0; y < n; y++) {
  raw[y * (1 + 2 * n)] = 0
  for (let x = 0; x < n; x++) raw[y * (1 + 2 * n) + 1 + 2 * x + 1] = Math.round(alpha[y * n + x] * 255)
}
const crcTable = Array.from({ length: 256 }, (_, c) => {
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})
const crc = (buf) => {
  let c = 0xffffffff
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}
const chunk = (type, data) => {
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data])
  const len = Buffer.alloc(4)
  len.writeUInt32BE(data.length)
  const sum = Buffer.alloc(4)
  sum.writeUInt32BE(crc(body))
  return Buffer.concat([len, body, sum])
}
const header = Buffer.alloc(13)
header.writeUInt32BE(n, 0)
header.writeUInt32BE(n, 4)
header[8] = 8 // bit depth
header[9] = 4 // grey and alpha
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', header),
  chunk('IDAT', deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
])
if (process.argv[2]) writeFileSync(process.argv[2], png)
console.log(`/* ${n}x${n} px, slice ${SLICE * SCALE}, width ${SLICE}px, outset ${OUTSET}px */`)
console.log(`url("data:image/png;base64,${png.toString('base64')}")`)
