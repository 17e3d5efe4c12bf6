// The update state as the settings dialog shows it: the backend's status read field by field, and the
// one action its button offers.
import type { UpdateStatus } from '../records/records'

export type UpdateActionKind = 'install' | 'download' | 'latest' | 'check'

export interface UpdateView extends UpdateStatus {
  actionKind: UpdateActionKind
  actionLabel: string
}

const text = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v))

export function actionFor(
  s: Pick<UpdateView, 'readyToInstall' | 'updateAvailable' | 'latestVersion'>,
  checkedThisVisit: boolean,
): { actionKind: UpdateActionKind; actionLabel: string } {
  if (s.readyToInstall) return { actionKind: 'install', actionLabel: '立即安装' }
  if (s.updateAvailable)
    return { actionKind: 'download', actionLabel: s.latestVersion ? `下载 v${s.latestVersion}` : '下载更新' }
  if (checkedThisVisit) return { actionKind: 'latest', actionLabel: '已是最新版' }
  return { actionKind: 'check', actionLabel: '检查更新' }
}

export function normalizeUpdateStatus(raw: unknown, checkedThisVisit: boolean): UpdateView {
  const s = (raw ?? {}) as Record<string, unknown>
  const base = {
    currentVersion: text(s.currentVersion),
    latestVersion: text(s.latestVersion).trim(),
    notes: text(s.notes),
    publishedAt: text(s.publishedAt),
    lastCheckedAt: text(s.lastCheckedAt),
    message: text(s.message) || '当前已经是最新版本',
    updateAvailable: s.updateAvailable === true,
    downloaded: s.downloaded === true,
    readyToInstall: s.readyToInstall === true,
  }
  return { ...base, ...actionFor(base, checkedThisVisit) }
}

// The state rebuilt from the current version alone: what every settings visit starts from.
export function freshUpdateView(currentVersion: string): UpdateView {
  return normalizeUpdateStatus({ currentVersion }, false)
}

// The restart dialog's sentence.
export function restartText(latestVersion: string): string {
  return ` 新版本 ${latestVersion.trim() || '已就绪'} 已下载完成，立即重启并安装更新吗？ `
}
