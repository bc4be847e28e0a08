// A scripted stand-in for the shell's page object, installed as window.__ORVANE__.
import { vi } from 'vitest'

type Handler = (args: object | undefined) => unknown

export interface FakeShell {
  calls: string[]
  emit(event: string, payload: unknown): void
  listenerCount(event: string): number
  unlistened: string[]
  failListen: boolean
  version: () => Promise<string>
}

/** Each handler's return value resolves the command; a thrown value or a rejected promise rejects it. */
export function installFakeShell(handlers: Record<string, Handler>): FakeShell {
  const listeners = new Map<string, Set<(p: unknown) => void>>()
  const fake: FakeShell = {
    calls: [],
    unlistened: [],
    failListen: false,
    version: async () => '1.0.1',
    emit(event, payload) {
      for (const cb of [...(listeners.get(event) ?? [])]) cb(payload)
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0
    },
  }
  ;(window as unknown as { __ORVANE__: unknown }).__ORVANE__ = {
    invoke: vi.fn(async (cmd: string, args?: object) => {
      fake.calls.push(cmd)
      const h = handlers[cmd]
      if (!h) throw `Command ${cmd} not found`
      return await h(args)
    }),
    listen: vi.fn(async (event: string, cb: (p: unknown) => void) => {
      if (fake.failListen) throw 'listen refused'
      let set = listeners.get(event)
      if (!set) listeners.set(event, (set = new Set()))
      set.add(cb)
      return () => {
        fake.unlistened.push(event)
        set!.delete(cb)
      }
    }),
    getVersion: () => fake.version(),
  }
  return fake
}

/** A promise with its settle functions, to hold a command open. */
export function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

export function result(
  id: string,
  category: string,
  status: string,
  extra: Partial<{ name: string; severity: string; message: string; details: string | null }> = {},
) {
  return {
    id,
    category,
    name: extra.name ?? `项目 ${id}`,
    severity: extra.severity ?? 'warning',
    status,
    message: extra.message ?? `${id} 的结果`,
    details: extra.details ?? null,
  }
}
