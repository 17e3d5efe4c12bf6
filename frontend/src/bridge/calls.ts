// Every bound call goes through here: the guard for a missing backend, and the optional time limit.
import { transport } from './transport'

export const CALL_TIMEOUT_MS = 8000

export function missingMethodMessage(method: string): string {
  return `当前运行中的后端版本还不支持 ${method}，请重启应用后再试`
}

export interface CallOptions {
  // Message of the failure when no answer comes within CALL_TIMEOUT_MS; no limit when absent.
  timeoutMessage?: string
  // The method's own wording when the backend does not offer it.
  missingMessage?: string
}

export async function callApp<T = unknown>(method: string, args: unknown[] = [], opts: CallOptions = {}): Promise<T> {
  const t = transport()
  const missing = missingMethodMessage(method)
  if (!t) throw new Error(opts.missingMessage ?? missing)
  const answer = t.call(method, args).catch((err: unknown) => {
    // Only the guard's text is reworded; any other failure goes on as it came, for the caller to read.
    if (opts.missingMessage && err instanceof Error && err.message === missing) throw new Error(opts.missingMessage)
    throw err
  }) as Promise<T>
  if (!opts.timeoutMessage) return answer
  return withTimeout(answer, CALL_TIMEOUT_MS, opts.timeoutMessage)
}

// Rejects with `message` when `p` has not settled within `ms`; a late answer is then ignored.
export function withTimeout<T>(p: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(message)), ms)
    p.then(
      (v) => {
        clearTimeout(timer)
        resolve(v)
      },
      (e) => {
        clearTimeout(timer)
        reject(e)
      },
    )
  })
}
