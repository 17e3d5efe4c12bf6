import { describe, expect, it } from 'vitest'
import { missingMethodMessage } from '../bridge/calls'
import type { AIProviderSettings } from '../records/records'
import { DEFAULT_AI_SETTINGS } from '../logic/aiSettings'
import { createAISettings } from './aiSettings'

const custom = (over: Partial<AIProviderSettings> = {}): AIProviderSettings => ({
  mode: 'custom',
  url: 'https://llm.example/v1',
  key: 'sk-old-key',
  model: 'm1',
  ...over,
})

// A backend whose answers the test releases by hand, in any order.
function fakeBackend(stored: unknown = custom()) {
  const saves: { record: AIProviderSettings; answer: (v: unknown) => void; refuse: (e: Error) => void }[] = []
  const errors: string[] = []
  const store = createAISettings({
    api: {
      GetAISettings: async () => stored as AIProviderSettings,
      SaveAISettings: (record) =>
        new Promise<AIProviderSettings>((answer, refuse) =>
          saves.push({ record: { ...record }, answer: answer as (v: unknown) => void, refuse }),
        ),
    },
    showError: (m) => errors.push(m),
  })
  // The backend's own answer: the record trimmed.
  const echo = (i: number) =>
    saves[i].answer(Object.fromEntries(Object.entries(saves[i].record).map(([k, v]) => [k, v.trim()])))
  return { store, saves, errors, echo }
}

const settle = () => new Promise((r) => setTimeout(r, 0))

describe('AI provider settings', () => {
  it('sends one save at a time, in order, each carrying every change made before it', async () => {
    const { store, saves, echo } = fakeBackend()
    await store.load()
    const done = [store.change({ key: 'sk-n' }), store.change({ key: 'sk-ne' }), store.change({ mode: 'free' })]
    await settle()
    // The later saves wait for the first answer.
    expect(saves.map((s) => s.record.key)).toEqual(['sk-n'])
    // The dialog already shows what was asked for; requests still carry the stored record.
    expect(store.draft.value).toEqual(custom({ key: 'sk-ne', mode: 'free' }))
    expect(store.settings.value).toEqual(custom())
    // An answer the backend would give late for the last save cannot get ahead: that save is not sent yet.
    echo(0)
    await settle()
    expect(saves.map((s) => s.record)).toEqual([custom({ key: 'sk-n' }), custom({ key: 'sk-ne' })])
    echo(1)
    await settle()
    echo(2)
    await Promise.all(done)
    expect(saves.map((s) => s.record)).toEqual([
      custom({ key: 'sk-n' }),
      custom({ key: 'sk-ne' }),
      custom({ key: 'sk-ne', mode: 'free' }),
    ])
    expect(store.settings.value).toEqual(custom({ key: 'sk-ne', mode: 'free' }))
    expect(store.draft.value).toEqual(store.settings.value)
  })

  it('the answer to the newest save wins, normalised', async () => {
    const { store, saves } = fakeBackend()
    await store.load()
    const first = store.change({ model: 'm2 ' })
    const second = store.change({ model: 'm3 ' })
    saves[0].answer({ mode: 'custom', url: 'https://llm.example/v1', key: 'sk-old-key', model: 'm2' })
    await first
    // While the newest save is on its way the dialog keeps what was typed.
    expect(store.settings.value.model).toBe('m2')
    expect(store.draft.value.model).toBe('m3 ')
    await settle()
    saves[1].answer({ mode: 'CUSTOM', url: 'https://llm.example/v1', key: 'sk-old-key', model: 'm3', notice: 'x' })
    await second
    expect(store.settings.value).toEqual(custom({ model: 'm3' }))
    expect(store.draft.value).toEqual(custom({ model: 'm3' }))
  })

  it('a failed save is shown, keeps the previous settings and puts the dialog back to them', async () => {
    const { store, saves, errors } = fakeBackend()
    await store.load()
    const done = store.change({ url: 'https://other.example/v1', key: 'sk-secret-typed' })
    saves[0].refuse(new Error('无法写入 AI 设置：sk-secret-typed 磁盘已满'))
    await done
    expect(errors).toEqual(['无法写入 AI 设置：******** 磁盘已满'])
    expect(store.settings.value).toEqual(custom())
    expect(store.draft.value).toEqual(custom())
    // The next change starts from the record kept, not from the refused one.
    void store.change({ model: 'm9' })
    await settle()
    expect(saves[1].record).toEqual(custom({ model: 'm9' }))
  })

  it('a failed save followed by a good one ends with the good one', async () => {
    const { store, saves, errors, echo } = fakeBackend()
    await store.load()
    const done = [store.change({ key: 'sk-aaaa' }), store.change({ key: 'sk-aaaab' })]
    saves[0].refuse(new Error('busy'))
    await settle()
    echo(1)
    await Promise.all(done)
    expect(errors).toEqual(['busy'])
    expect(store.settings.value).toEqual(custom({ key: 'sk-aaaab' }))
    expect(store.draft.value).toEqual(custom({ key: 'sk-aaaab' }))
  })

  it.each([
    ['nothing stored', null, DEFAULT_AI_SETTINGS],
    ['an odd mode', { mode: 'openai', url: 'u', key: 'k', model: 'm' }, { mode: 'custom', url: 'u', key: 'k', model: 'm' }],
    ['missing fields', { mode: 'free' }, DEFAULT_AI_SETTINGS],
  ])('loads %s as the page keeps it', async (_, stored, want) => {
    const { store, errors } = fakeBackend(stored)
    await store.load()
    expect(store.settings.value).toEqual(want)
    expect(store.draft.value).toEqual(want)
    expect(errors).toEqual([])
  })

  it('a key that could not be opened loads empty and its notice is shown', async () => {
    const { store, errors } = fakeBackend({ ...custom({ key: '' }), notice: '请重新填写 KEY' })
    await store.load()
    expect(store.settings.value).toEqual(custom({ key: '' }))
    expect(errors).toEqual(['请重新填写 KEY'])
  })

  it.each([
    ['a failed read is shown', new Error('ai-settings.json: invalid JSON'), ['ai-settings.json: invalid JSON']],
    ['an old backend is no failure', new Error(missingMethodMessage('GetAISettings')), []],
  ])('%s and the default settings are used', async (_, failure, shownErrors) => {
    const errors: string[] = []
    const store = createAISettings({
      api: { GetAISettings: async () => Promise.reject(failure), SaveAISettings: async (r) => r },
      showError: (m) => errors.push(m),
    })
    await store.load()
    expect(store.settings.value).toEqual(DEFAULT_AI_SETTINGS)
    expect(errors).toEqual(shownErrors)
  })

  it('a load answered after a save leaves the saved record alone', async () => {
    let answerLoad: (v: AIProviderSettings) => void = () => {}
    const store = createAISettings({
      api: { GetAISettings: () => new Promise((r) => (answerLoad = r)), SaveAISettings: async (r) => r },
      showError: () => {},
    })
    const loading = store.load()
    await store.change({ mode: 'custom', key: 'sk-new-key' })
    answerLoad(custom())
    await loading
    expect(store.settings.value).toEqual({ ...DEFAULT_AI_SETTINGS, mode: 'custom', key: 'sk-new-key' })
  })
})
