import { describe, expect, it } from 'vitest'
import { freshUpdateView, normalizeUpdateStatus, restartText } from './updateState'

describe('normalizeUpdateStatus', () => {
  const cases: [string, Record<string, unknown>, boolean, string, string][] = [
    ['ready wins over everything', { readyToInstall: true, updateAvailable: true, latestVersion: '0.0.6' }, true, 'install', '立即安装'],
    ['available with a version', { updateAvailable: true, latestVersion: ' 0.0.6 ' }, false, 'download', '下载 v0.0.6'],
    ['available without a version', { updateAvailable: true, latestVersion: '' }, true, 'download', '下载更新'],
    ['checked this visit', { updateAvailable: false }, true, 'latest', '已是最新版'],
    ['not checked yet', { updateAvailable: false }, false, 'check', '检查更新'],
    ['flags must be true, not truthy', { readyToInstall: 'yes', updateAvailable: 1 }, false, 'check', '检查更新'],
  ]
  for (const [name, raw, checked, kind, label] of cases) {
    it(name, () => {
      const v = normalizeUpdateStatus(raw, checked)
      expect([v.actionKind, v.actionLabel]).toEqual([kind, label])
    })
  }

  it('reads absent or wrong fields as empty, with the default message', () => {
    const v = normalizeUpdateStatus(null, false)
    expect(v).toMatchObject({ currentVersion: '', latestVersion: '', message: '当前已经是最新版本', downloaded: false })
    expect(normalizeUpdateStatus({ message: '发现新版本 0.0.6', currentVersion: '0.0.5.0' }, false)).toMatchObject({
      message: '发现新版本 0.0.6',
      currentVersion: '0.0.5.0',
    })
  })

  it('starts every visit from the current version alone', () => {
    expect(freshUpdateView('0.0.5.0')).toMatchObject({ currentVersion: '0.0.5.0', actionLabel: '检查更新', readyToInstall: false })
  })

  it('names the version in the restart question', () => {
    expect(restartText('0.0.6')).toBe(' 新版本 0.0.6 已下载完成，立即重启并安装更新吗？ ')
    expect(restartText(' ')).toBe(' 新版本 已就绪 已下载完成，立即重启并安装更新吗？ ')
  })
})
