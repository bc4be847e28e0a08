// Serves the built page from ../dist on 127.0.0.1 and opens it in Debian's Chromium with a scripted
// stand-in for the shell's page object, installed before the page's own script runs.
import { createServer } from 'node:http'
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { extname, join, normalize, sep } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

export const DIST = fileURLToPath(new URL('../../../dist/', import.meta.url))

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' }

export async function startServer() {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error(`no built page in ${DIST}; run npm run build`)
  const requested = new Set()
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname)
    requested.add(path)
    const rel = normalize(path === '/' ? '/index.html' : path).replace(/^[/\\]+/, '')
    const file = join(DIST, rel)
    if (!file.startsWith(DIST) || rel.split(sep).includes('..') || !existsSync(file)) {
      res.writeHead(404).end()
      return
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' })
    res.end(readFileSync(file))
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address()
  return { url: `http://127.0.0.1:${port}/index.html`, requested, close: () => new Promise((r) => server.close(r)) }
}

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

/** Chromium with a new, empty profile; `close` also removes the profile. */
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'orvane-page-profile-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 800, height: 700 },
  })
  return {
    context,
    async close() {
      await context.close()
      rmSync(profile, { recursive: true, force: true })
    },
  }
}

// Runs in the page before its script. `auto` maps a command to an immediate answer ({value} or {error});
// every other command stays pending until the test settles it through window.__mock.settle.
function installMockShell(auto) {
  const m = {
    auto,
    calls: [],
    pending: [],
    listeners: new Map(),
    unlistened: [],
    version: { value: '1.0.1' },
  }
  m.settle = (cmd, ok, value) => {
    const i = m.pending.findIndex((p) => p.cmd === cmd)
    if (i < 0) throw new Error(`no pending ${cmd}`)
    const [p] = m.pending.splice(i, 1)
    if (ok) p.resolve(value)
    else p.reject(value)
  }
  m.pendingCommands = () => m.pending.map((p) => p.cmd)
  m.emit = (event, payload) => {
    for (const cb of [...(m.listeners.get(event) ?? [])]) cb(payload)
  }
  m.listenerCount = (event) => m.listeners.get(event)?.size ?? 0
  window.__ORVANE__ = {
    invoke(cmd) {
      m.calls.push(cmd)
      const a = m.auto[cmd]
      if (a) return 'error' in a ? Promise.reject(a.error) : Promise.resolve(structuredClone(a.value))
      return new Promise((resolve, reject) => m.pending.push({ cmd, resolve, reject }))
    },
    async listen(event, cb) {
      if (!m.listeners.has(event)) m.listeners.set(event, new Set())
      m.listeners.get(event).add(cb)
      return () => {
        m.unlistened.push(event)
        m.listeners.get(event).delete(cb)
      }
    },
    getVersion() {
      const v = m.version
      return 'error' in v ? Promise.reject(v.error) : Promise.resolve(v.value)
    },
  }
  window.__mock = m
}

/**
 * A new browser with its own empty profile and one page with the mock shell. `clock` installs Playwright's
 * fake clock (it belongs to the whole browser context, hence one browser per page), so the silent update
 * checks run only when the test moves the clock on. `close` ends the browser and removes its profile.
 */
export async function openPage(url, { auto = {}, clock = true } = {}) {
  const browser = await launchBrowser()
  try {
    const page = await browser.context.newPage()
    const consoleErrors = []
    const pageErrors = []
    page.on('console', (msg) => {
      // The browser's own favicon request is not the page's.
      if (msg.type() === 'error' && !msg.location().url.endsWith('/favicon.ico')) consoleErrors.push(msg.text())
    })
    page.on('pageerror', (e) => pageErrors.push(String(e)))
    if (clock) {
      // Time stands still until the test moves it on.
      // Installed a minute early: the clock runs until it is paused, and pausing in its past fails.
      const start = new Date('2024-12-14T10:00:00Z')
      await page.clock.install({ time: new Date(start.getTime() - 60_000) })
      await page.clock.pauseAt(start)
    }
    await page.addInitScript(installMockShell, auto)
    await page.goto(url)
    await page.waitForSelector('.scan-button')
    return { page, consoleErrors, pageErrors, close: () => browser.close() }
  } catch (e) {
    await browser.close()
    throw e
  }
}

/** The answers every page test starts from: the check list's version. */
export const BASE = { get_config_version: { value: '2024.12' } }

/** Waits until the page has called `cmd` and the mock holds it unanswered. */
export const waitPending = (page, cmd) =>
  page.waitForFunction((c) => window.__mock.pendingCommands().includes(c), cmd)

/** Answers the page's pending `cmd`: resolved with `value` when `ok`, rejected with it otherwise. */
export const settle = (page, cmd, ok, value) =>
  page.evaluate(([c, o, v]) => window.__mock.settle(c, o, v), [cmd, ok, value])

/** One check result as the back end sends it. */
export const result = (id, category, name, status, severity, message, details = null) => ({
  id,
  category,
  name,
  severity,
  status,
  message,
  details,
})
