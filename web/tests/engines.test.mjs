// Every package the lock file installs must run on every Node.js version the page declares in
// package.json, Debian 12's own Node.js 18.20.4 among them, and on Debian 12's npm 9.2.0.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { describe, it } from 'node:test'
import semver from 'semver'

const DEBIAN_NODE = '18.20.4'
const DEBIAN_NPM = '9.2.0'

const read = (name) => JSON.parse(readFileSync(new URL(`../${name}`, import.meta.url), 'utf8'))
const manifest = read('package.json')
const lock = read('package-lock.json')

/**
 * The packages whose declared engines shut out some of `nodeRange` or the given npm version, as
 * "name@version: engine range" lines. Like npm, only an `engines` object's `node` and `npm` count.
 */
export function refusers(packages, nodeRange, npmVersion) {
  const out = []
  for (const [path, pkg] of Object.entries(packages)) {
    const engines = pkg.engines
    if (!engines || typeof engines !== 'object' || Array.isArray(engines)) continue
    const name = `${path.replace(/^.*node_modules\//, '') || '(root)'}@${pkg.version}`
    if (typeof engines.node === 'string' && !semver.subset(nodeRange, engines.node, { loose: true }))
      out.push(`${name}: node ${engines.node}`)
    if (typeof engines.npm === 'string' && !semver.satisfies(npmVersion, engines.npm, { loose: true }))
      out.push(`${name}: npm ${engines.npm}`)
  }
  return out
}

describe('engines in the lock file', () => {
  it("declares Node.js versions that include Debian 12's own", () => {
    const declared = manifest.engines?.node
    assert.ok(semver.validRange(declared), `package.json engines.node is not a range: ${declared}`)
    assert.ok(semver.satisfies(DEBIAN_NODE, declared), `${declared} leaves out Node.js ${DEBIAN_NODE}`)
    assert.deepEqual(lock.packages[''].engines, manifest.engines, 'package-lock.json is older than package.json')
  })

  it("holds only packages that admit every declared Node.js version and Debian 12's npm", () => {
    const declared = manifest.engines.node
    assert.ok(Object.keys(lock.packages).length > 100, 'the lock file lists no packages')
    assert.deepEqual(refusers(lock.packages, declared, DEBIAN_NPM), [])
  })

  it('finds the packages that shut out a version', () => {
    const packages = {
      '': { engines: { node: '^18.20.4 || >=20' } },
      'node_modules/old-style': { version: '1.0.0', engines: ['node >= 0.8'] },
      'node_modules/any': { version: '1.0.0', engines: { node: '*' } },
      'node_modules/loose': { version: '1.0.0', engines: { node: '>=v12.22.7' } },
      'node_modules/spread': { version: '1.0.0', engines: { node: '^10 || ^12 || >=14' } },
      'node_modules/new-only': { version: '8.0.0', engines: { node: '^20.19.0 || >=22.12.0' } },
      'node_modules/a/node_modules/nested': { version: '2.0.0', engines: { node: '>=18.20.5' } },
      'node_modules/gap': { version: '3.0.0', engines: { node: '^18.0.0 || ^20.0.0 || >=22.0.0' } },
      'node_modules/npm-new': { version: '1.0.0', engines: { node: '>=18', npm: '>=10' } },
      'node_modules/npm-old': { version: '1.0.0', engines: { node: '>=18', npm: '>=8.0.0' } },
    }
    assert.deepEqual(refusers(packages, '^18.20.4 || ^20.0.0 || >=22.0.0', DEBIAN_NPM), [
      'new-only@8.0.0: node ^20.19.0 || >=22.12.0',
      'nested@2.0.0: node >=18.20.5',
      'npm-new@1.0.0: npm >=10',
    ])
    // A range that also takes in Node 21 is refused by a package that skips it.
    assert.deepEqual(refusers({ 'node_modules/gap': packages['node_modules/gap'] }, '>=18.20.4', DEBIAN_NPM), [
      'gap@3.0.0: node ^18.0.0 || ^20.0.0 || >=22.0.0',
    ])
  })
})
