// Rehearsal in the screening dialog: each chosen scene is started off screen in turn and its row
// shows whether its window came up, how fast, or why not.
import type { RehearsalResult } from '../records/records'

export type RehearsalStatus = 'pending' | 'running' | 'ready' | 'slow' | 'failed'

export interface RehearsalRow {
  status: RehearsalStatus
  startMillis: number
  error: string
}

// A window that takes longer than this to come up is shown as slow.
export const SLOW_REHEARSAL_MS = 3000

// The backend's answer as a row; a rejected call is a failed row with the call's message.
export function rehearsalRow(result: RehearsalResult | Error): RehearsalRow {
  if (result instanceof Error) return { status: 'failed', startMillis: 0, error: result.message }
  if (result.status !== 'ready' && result.status !== 'slow')
    return { status: 'failed', startMillis: result.startMillis, error: result.error || '预演失败' }
  const status = result.startMillis > SLOW_REHEARSAL_MS ? 'slow' : 'ready'
  return { status, startMillis: result.startMillis, error: '' }
}

// The text beside the row's name.
export function rehearsalLabel(row: RehearsalRow | undefined): string {
  if (!row) return ''
  const seconds = `${(row.startMillis / 1000).toFixed(1)} 秒`
  switch (row.status) {
    case 'pending':
      return '等待预演'
    case 'running':
      return '预演中'
    case 'ready':
      return `就绪 ${seconds}`
    case 'slow':
      return `较慢 ${seconds}`
    case 'failed':
      return `失败：${row.error}`
  }
}

// Rehearses the scenes one after another, reporting each row as it starts and as it ends.
export async function rehearseInTurn(
  scenes: readonly string[],
  rehearse: (scene: string) => Promise<RehearsalResult>,
  report: (scene: string, row: RehearsalRow) => void,
): Promise<void> {
  for (const scene of scenes) report(scene, { status: 'pending', startMillis: 0, error: '' })
  for (const scene of scenes) {
    report(scene, { status: 'running', startMillis: 0, error: '' })
    let row: RehearsalRow
    try {
      row = rehearsalRow(await rehearse(scene))
    } catch (err) {
      row = rehearsalRow(err instanceof Error ? err : new Error(String(err)))
    }
    report(scene, row)
  }
}
