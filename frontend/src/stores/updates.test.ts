import { describe, expect, it, vi } from 'vitest'
import { missingMethodMessage } from '../bridge/calls'
import { createUpdates, type UpdatesDeps } from './updates'

const status = (over: Record<string, unknown> = {}) => ({
  currentVersion: '0.0.5.0',
  latestVersion: '',
  notes: '',
  publishedAt: '',
  lastCheckedAt: '',
  message: '当前已经是最新版本',
  updateAvailable: false,
  downloaded: false,
  readyToInstall: false,
  ...over,
})
const available = status({ latestVersion: '0.0.6', updateAvailable: true, message: '发现新版本 0.0.6' })
const ready = status({ latestVersion: '0.0.6', updateAvailable: true, downloaded: true, readyToInstall: true })

type Impl = () => Promise<unknown>

function setup(api: Partial<Record<keyof UpdatesDeps['api'], Impl>>, flush = vi.fn(async () => {})) {
  const errors: string[] = []
  const calls = {
    GetUpdateStatus: vi.fn(api.GetUpdateStatus ?? (async () => status())),
    CheckForUpdates: vi.fn(api.CheckForUpdates ?? (async () => status())),
    DownloadUpdate: vi.fn(api.DownloadUpdate ?? (async () => ready)),
    InstallUpdateAndRestart: vi.fn(api.InstallUpdateAndRestart ?? (async () => null)),
  }
  const updates = createUpdates({
    api: calls as unknown as UpdatesDeps['api'],
    flush,
    showError: (err) => errors.push(err instanceof Error ? err.message : String(err)),
  })
  return { updates, calls, errors, flush }
}

describe('update flow', () => {
  it('a system-managed installation keeps its message across visits and offers no update', async () => {
    const bySystem = status({ message: '由系统软件包管理器更新', managedBySystem: true })
    const { updates } = setup({ GetUpdateStatus: async () => bySystem })
    expect(updates.managedBySystem.value).toBe(false)
    await updates.load()
    expect(updates.managedBySystem.value).toBe(true)
    updates.resetVisit()
    expect(updates.view.value.message).toBe('由系统软件包管理器更新')
    expect(updates.view.value.currentVersion).toBe('0.0.5.0')
  })

  it('a self-updating installation starts each visit from the default message', async () => {
    const { updates } = setup({ GetUpdateStatus: async () => status({ message: '发现新版本 0.0.6' }) })
    await updates.load()
    expect(updates.managedBySystem.value).toBe(false)
    updates.resetVisit()
    expect(updates.view.value.message).toBe('当前已经是最新版本')
  })

  it('a check with nothing newer reads 已是最新版 until the next visit', async () => {
    const { updates, calls } = setup({})
    await updates.act()
    expect(calls.CheckForUpdates).toHaveBeenCalledWith(true)
    expect(updates.view.value.actionLabel).toBe('已是最新版')
    await updates.act()
    expect(calls.CheckForUpdates).toHaveBeenCalledTimes(2)
    updates.resetVisit()
    expect(updates.view.value.actionLabel).toBe('检查更新')
  })

  it('a failed check shows the error and the button asks to check again', async () => {
    const { updates, errors } = setup({ CheckForUpdates: async () => Promise.reject(new Error('更新描述的签名无效')) })
    await updates.act()
    expect(errors).toEqual(['更新描述的签名无效'])
    expect(updates.view.value.actionLabel).toBe('检查更新')
    expect(updates.isPending.value).toBe(false)
  })

  it('a found update is downloaded and the restart dialog opens', async () => {
    const { updates, calls } = setup({ CheckForUpdates: async () => available })
    await updates.act()
    expect(updates.view.value.actionLabel).toBe('下载 v0.0.6')
    await updates.act()
    expect(calls.DownloadUpdate).toHaveBeenCalledTimes(1)
    expect(updates.isRestartDialogOpen.value).toBe(true)
    expect(updates.view.value.actionLabel).toBe('立即安装')
  })

  it('a download whose manifest is not newer leaves the button at 检查更新', async () => {
    const { updates } = setup({ CheckForUpdates: async () => available, DownloadUpdate: async () => status() })
    await updates.act()
    await updates.act()
    expect(updates.view.value.actionLabel).toBe('检查更新')
    expect(updates.isRestartDialogOpen.value).toBe(false)
  })

  it('a second click while a check is pending does nothing', async () => {
    let answer: (v: unknown) => void = () => {}
    const { updates, calls } = setup({ CheckForUpdates: () => new Promise((r) => (answer = r)) })
    const first = updates.act()
    expect(updates.isPending.value).toBe(true)
    await updates.act()
    expect(calls.CheckForUpdates).toHaveBeenCalledTimes(1)
    answer(status())
    await first
  })

  it('installing writes the page first, then asks the backend, and stays installing on success', async () => {
    const order: string[] = []
    const { updates } = setup(
      { GetUpdateStatus: async () => ready, InstallUpdateAndRestart: async () => void order.push('install') },
      vi.fn(async () => void order.push('flush')),
    )
    await updates.load()
    await updates.act()
    expect(updates.isRestartDialogOpen.value).toBe(true)
    await updates.install()
    expect(order).toEqual(['flush', 'install'])
    expect(updates.isInstalling.value).toBe(true)
    updates.closeRestartDialog()
    expect(updates.isRestartDialogOpen.value).toBe(true)
  })

  it('an install whose code save failed stops before the backend is asked', async () => {
    const { updates, calls, errors } = setup(
      { GetUpdateStatus: async () => ready },
      vi.fn(async () => Promise.reject(new Error('保存文件超时'))),
    )
    await updates.load()
    await updates.act()
    await updates.install()
    expect(calls.InstallUpdateAndRestart).not.toHaveBeenCalled()
    expect(errors).toEqual(['保存文件超时'])
    expect(updates.isInstalling.value).toBe(false)
    expect(updates.isRestartDialogOpen.value).toBe(false)
  })

  it('a failed install reads the status again and shows the message', async () => {
    const { updates, calls, errors } = setup({
      GetUpdateStatus: async () => ready,
      InstallUpdateAndRestart: async () => Promise.reject(new Error('安装前校验失败，更新包可能已被修改')),
    })
    await updates.load()
    await updates.act()
    calls.GetUpdateStatus.mockResolvedValueOnce(status({ message: '更新包无效，请重新下载' }))
    await updates.install()
    expect(errors).toEqual(['安装前校验失败，更新包可能已被修改'])
    expect(updates.view.value.message).toBe('更新包无效，请重新下载')
    expect(updates.view.value.actionLabel).toBe('检查更新')
    expect(updates.isRestartDialogOpen.value).toBe(false)
  })

  it('a status that cannot be read only replaces the message; a backend without it gives an empty status', async () => {
    const { updates, calls } = setup({ GetUpdateStatus: async () => Promise.reject(new Error('boom')) })
    await updates.load()
    expect(updates.view.value.message).toBe('boom')
    calls.GetUpdateStatus.mockRejectedValueOnce(new Error(missingMethodMessage('GetUpdateStatus')))
    await updates.load()
    expect(updates.view.value.message).toBe('当前已经是最新版本')
  })
})
