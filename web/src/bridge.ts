// The page's only door to the shell. Everything else in the page goes through these three operations,
// so this is the one file to change when the shell's page objects change.

interface ShellObject {
  invoke(cmd: string, args?: object): Promise<unknown>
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

/** The program's own version, as the shell reports it. */
export async function getAppVersion(): Promise<string> {
  return shell().getVersion()
}
