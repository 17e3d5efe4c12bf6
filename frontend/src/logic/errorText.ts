// Summary and details of the error dialog, and the text of a failed run.
import type { RunErrorPayload } from '../records/records'

function lines(text: string): string[] {
  return text.trim().split(/\r?\n/).filter((l) => l !== '')
}

export function errorSummary(text: string): string {
  const ls = lines(text)
  if (ls.length === 0) return '运行失败'
  return ls[0].startsWith('Traceback') ? ls[ls.length - 1] : ls[0]
}

export function errorDetails(text: string): string {
  const ls = lines(text)
  if (ls.length <= 1) return ''
  return (ls[0].startsWith('Traceback') ? ls : ls.slice(1)).join('\n')
}

export function runFailureText(payload: Partial<RunErrorPayload> | null | undefined): string {
  const p = payload ?? {}
  for (const v of [p.traceback, p.error]) {
    if (typeof v === 'string' && v.trim() !== '') return v
  }
  return 'Python 进程异常退出'
}

// The message of a failed call: the error's message, or the value as text.
export function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message
  if (typeof err === 'string') return err
  if (err && typeof err === 'object' && typeof (err as { message?: unknown }).message === 'string') {
    return (err as { message: string }).message
  }
  return String(err)
}
