// The page's modules in layers: the components use the plain modules beside them (state, layout,
// bridge, types), never the other way round, and no two modules import each other, however far round.
import assert from 'node:assert/strict'
import { readdirSync, readFileSync } from 'node:fs'
import { dirname, join, normalize, relative } from 'node:path'
import { it } from 'node:test'
import { fileURLToPath } from 'node:url'

const SRC = fileURLToPath(new URL('../src/', import.meta.url))

function sources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? sources(join(dir, e.name)) : /\.tsx?$/.test(e.name) ? [join(dir, e.name)] : [],
  )
}

// Each source file (relative to src/, without extension) -> the source files it imports.
function importGraph() {
  const graph = new Map()
  const name = (file) => relative(SRC, file).replace(/\.tsx?$/, '')
  for (const file of sources(SRC)) {
    const text = readFileSync(file, 'utf8')
    const targets = [...text.matchAll(/^\s*import\s[^'"]*['"](\.[^'"]+)['"]/gm)].map((m) =>
      relative(SRC, normalize(join(dirname(file), m[1]))).replace(/\.tsx?$/, ''),
    )
    graph.set(name(file), targets)
  }
  return graph
}

it('plain modules never import a component', () => {
  for (const [file, targets] of importGraph()) {
    if (file.startsWith('components/') || file === 'App' || file === 'main') continue
    for (const t of targets) assert.ok(!t.startsWith('components/') && t !== 'App', `${file} imports ${t}`)
  }
})

it('no module imports itself through others', () => {
  const graph = importGraph()
  const state = new Map() // 1: on the current path, 2: done
  const visit = (file, path) => {
    if (state.get(file) === 2) return
    assert.notEqual(state.get(file), 1, `import cycle: ${[...path, file].join(' -> ')}`)
    state.set(file, 1)
    for (const t of graph.get(file) ?? []) visit(t, [...path, file])
    state.set(file, 2)
  }
  for (const file of graph.keys()) visit(file, [])
})
