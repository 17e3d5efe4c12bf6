import { describe, expect, it, vi } from 'vitest'
import { shallowRef } from 'vue'
import type { AIProviderSettings } from '../records/records'
import { createAIProviders, type AIProvidersDeps } from './aiProviders'

const FREE: AIProviderSettings = { mode: 'free', url: '', key: '', model: '' }
const LOCAL: AIProviderSettings = { mode: 'custom', url: 'http://127.0.0.1:11434/v1', key: '', model: 'qwen2.5:7b' }

function setup(presets: unknown = { freeAvailable: false, presets: [] }) {
  const state = { saved: FREE, open: 0, closed: 0, pendingSave: Promise.resolve() }
  // The dialog's record is reactive in the page, as here.
  const draft = shallowRef(FREE)
  const api = {
    GetAIProviderPresets: vi.fn(async () => presets),
    TestAIConnection: vi.fn(async (_s: AIProviderSettings): Promise<unknown> => ({ ok: true, message: '连接成功', models: ['qwen2.5:7b'] })),
    DetectLocalAIServers: vi.fn(async (): Promise<unknown> => [{ name: 'Ollama', url: LOCAL.url }]),
  }
  const providers = createAIProviders({
    api: api as unknown as AIProvidersDeps['api'],
    settings: () => state.saved,
    draft: () => draft.value,
    settled: () => state.pendingSave,
    openDialog: () => void state.open++,
    closeDialog: () => void state.closed++,
  })
  return { providers, api, state, draft }
}

describe('first use', () => {
  it('an action with no provider opens the dialog with why, and starts again only once the test passed', async () => {
    const s = setup()
    await s.providers.load()
    const retry = vi.fn()
    expect(s.providers.ensure(retry)).toBe(false)
    expect(s.state.open).toBe(1)
    expect(s.providers.reason.value).toContain('免费 AI 服务')
    expect(s.providers.canResume.value).toBe(false)
    await s.providers.resume()
    expect(retry).not.toHaveBeenCalled()

    // The teacher picks the local server; its saves are still under way when the test is asked for.
    let saved!: () => void
    s.state.pendingSave = new Promise<void>((r) => (saved = r))
    s.draft.value = LOCAL
    const testing = s.providers.test()
    await Promise.resolve()
    expect(s.api.TestAIConnection).not.toHaveBeenCalled()
    s.state.saved = LOCAL
    saved()
    await testing
    expect(s.api.TestAIConnection).toHaveBeenCalledWith(LOCAL)
    expect(s.providers.canResume.value).toBe(true)

    await s.providers.resume()
    expect(retry).toHaveBeenCalledTimes(1)
    expect(s.state.closed).toBe(1)
    expect(s.providers.reason.value).toBe('')
    expect(s.providers.ensure(vi.fn())).toBe(true)
  })

  it('closing the dialog gives the waiting action up', async () => {
    const s = setup()
    await s.providers.load()
    const retry = vi.fn()
    s.providers.ensure(retry)
    s.providers.dismissed()
    s.draft.value = LOCAL
    await s.providers.test()
    expect(s.providers.canResume.value).toBe(false)
    await s.providers.resume()
    expect(retry).not.toHaveBeenCalled()
  })

  it.each([
    ['the backend has a free service', { freeAvailable: true, presets: [] }, true],
    ['an older backend without presets', null, true],
    ['no free service', { freeAvailable: false, presets: [] }, false],
  ])('free mode: %s', async (_name, presets, ready) => {
    const s = setup(presets)
    if (presets === null) s.api.GetAIProviderPresets.mockRejectedValue(new Error('missing'))
    await s.providers.load()
    expect(s.providers.ensure(vi.fn())).toBe(ready)
  })
})

describe('connection test', () => {
  it('shows an answer only for the settings it was made for, without the key', async () => {
    const s = setup()
    const hosted = { mode: 'custom', url: 'https://api.deepseek.com/v1', key: 'sk-secret-99', model: 'deepseek-chat' }
    s.draft.value = hosted
    s.api.TestAIConnection.mockResolvedValue({ ok: false, message: 'KEY 被拒绝（401）：sk-secret-99', models: [] })
    await s.providers.test()
    expect(s.providers.result.value).toEqual({ ok: false, message: 'KEY 被拒绝（401）：********', models: [] })
    s.draft.value = { ...hosted, key: 'sk-other-11' }
    expect(s.providers.result.value).toBeNull()
  })

  it('a failed call is a failed answer; an older answer never replaces a newer one', async () => {
    const s = setup()
    s.draft.value = LOCAL
    let first!: (v: unknown) => void
    s.api.TestAIConnection.mockImplementationOnce(() => new Promise((r) => (first = r)))
    s.api.TestAIConnection.mockRejectedValueOnce(new Error('当前运行中的后端版本还不支持测试连接'))
    const one = s.providers.test()
    await Promise.resolve()
    await Promise.resolve()
    const two = s.providers.test()
    await two
    first({ ok: true, message: 'late', models: [] })
    await one
    expect(s.providers.result.value).toEqual({ ok: false, message: '当前运行中的后端版本还不支持测试连接', models: [] })
    expect(s.providers.isTesting.value).toBe(false)
  })

  it('marks the local servers that answer', async () => {
    const s = setup()
    await s.providers.detect()
    expect(s.providers.running.value).toEqual([LOCAL.url])
    s.api.DetectLocalAIServers.mockRejectedValue(new Error('x'))
    await s.providers.detect()
    expect(s.providers.running.value).toEqual([])
  })
})
