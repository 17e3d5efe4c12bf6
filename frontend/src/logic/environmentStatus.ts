// The runtime's status as the page shows it: every field read as text, absent ones as empty.
import type { EnvironmentStatus } from '../records/records'

const text = (v: unknown): string => (v === undefined || v === null ? '' : String(v))

export function readEnvironmentStatus(raw: unknown): EnvironmentStatus {
  const s = (raw ?? {}) as Record<string, unknown>
  return {
    ready: s.ready === true,
    code: text(s.code) || 'unknown',
    severity: text(s.severity) || 'error',
    runtimeDir: text(s.runtimeDir),
    summary: text(s.summary),
    recommendedAction: text(s.recommendedAction),
    checkedAt: text(s.checkedAt),
    items: Array.isArray(s.items) ? s.items : [],
    missing: Array.isArray(s.missing) ? s.missing : [],
    canRebuild: s.canRebuild === true,
    runtimeArchivePath: text(s.runtimeArchivePath),
    runtimeArchiveExists: s.runtimeArchiveExists === true,
  }
}

export function notReadyStatus(code: string, summary: string): EnvironmentStatus {
  return readEnvironmentStatus({ ready: false, code, severity: 'error', summary })
}
