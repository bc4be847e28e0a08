// Fails unless the page build produced exactly the three files the program embeds.
import { readdirSync, readFileSync } from 'node:fs'
import { join, relative, sep } from 'node:path'
import { fileURLToPath } from 'node:url'

const dist = fileURLToPath(new URL('../../dist/', import.meta.url))
const expected = ['assets/index-B1ZgVBaJ.css', 'assets/index-srievRVb.js', 'index.html']

function walk(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? walk(join(dir, e.name)) : [relative(dist, join(dir, e.name)).split(sep).join('/')],
  )
}

const found = walk(dist).sort()
if (JSON.stringify(found) !== JSON.stringify(expected)) {
  console.error(`dist: expected exactly ${expected.join(', ')}; found ${found.join(', ') || 'nothing'}`)
  process.exit(1)
}
const html = readFileSync(join(dist, 'index.html'), 'utf8')
for (const ref of ['/assets/index-srievRVb.js', '/assets/index-B1ZgVBaJ.css']) {
  if (!html.includes(`"${ref}"`)) {
    console.error(`dist/index.html does not refer to ${ref}`)
    process.exit(1)
  }
}
console.log(`dist: ${expected.join(', ')}`)
