// The page's only door to the shell. Everything else in the page goes through these three operations,
// so this is the one file to change when the shell's page objects change.

interface ShellObject {
  invoke(cmd: string, args?: object): Promise<unknown>
  adopt(id: number): Promise<unknown>
  listen(event: string, cb: (payload: unknown) => void): Promise<() => void>
  getVersion(): Promise<string>
}

/** What a subscription hands its handler; the page reads only `payload`. */
export interface ShellEvent<T> {
  event: string
  payload: T
}

export type Unlisten = () => Promise<void>

function shell(): ShellObject {
  const s = (window as unknown as { __ORVANE__?: ShellObject }).__ORVANE__
  if (!s) throw '页面桥接不可用'
  return s
}

/** Invokes a back-end command; rejects with the failure value the shell gives (a message string). */
export async function invokeCommand<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await shell().invoke(name, args)) as T
}

/**
 * Subscribes `handler` to `event`. The answer is the unsubscribe operation: from the moment it is called
 * no further event reaches the handler, even one the shell had already queued.
 */
export async function listenEvent<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<Unlisten> {
  let active = true
  const release = await shell().listen(event, (payload) => {
    if (active) handler({ event, payload: payload as T })
  })
  return async () => {
    active = false
    await release()
  }
}

/** The shell's rejection of an adoption when the call has no answer left to give. */
export const NO_CALL_TO_ADOPT = '没有可接续的调用'

/**
 * The calls still running when the shell loaded this page again because the page's process had failed,
 * by command name (the address says "?recovered=1&doc=<token>&<command>=<id>..."); null for an ordinary start.
 */
export function recoveredCalls(): Map<string, number> | null {
  const params = new URLSearchParams(window.location.search)
  if (params.get('recovered') !== '1') return null
  const calls = new Map<string, number>()
  for (const [name, value] of params) {
    const id = Number(value)
    if (name !== 'recovered' && name !== 'doc' && /^[0-9]+$/.test(value) && Number.isSafeInteger(id)) calls.set(name, id)
  }
  return calls
}

/** The answer of call `id` of the page before this one, as `invokeCommand` would have given it. */
export async function adoptCall<T>(id: number): Promise<T> {
  return (await shell().adopt(id)) as T
}

const recovered = new Map<string, Promise<unknown>>()

/**
 * On a page loaded again: the adopted answer of the `cmd` call the address names (the bridge adopted it
 * before the page ran), the same promise however often it is asked for; null when none is named.
 */
export function recoveredAnswer<T>(cmd: string): Promise<T> | null {
  const id = recoveredCalls()?.get(cmd)
  if (id === undefined) return null
  let answer = recovered.get(cmd)
  if (!answer) recovered.set(cmd, (answer = adoptCall<T>(id)))
  return answer as Promise<T>
}

/** The program's own version, as the shell reports it. */
export async function getAppVersion(): Promise<string> {
  return shell().getVersion()
}
