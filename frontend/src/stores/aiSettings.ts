// The AI provider settings: what every AI request carries, and the saves of the provider dialog.
// Saves go out one at a time in the order they were made, so an older record can never be written
// after a newer one. Nothing here logs a record: it holds the API key.
import { readonly, shallowRef } from 'vue'
import type { Api } from '../bridge/api'
import { missingMethodMessage } from '../bridge/calls'
import type { AIProviderSettings } from '../records/records'
import { DEFAULT_AI_SETTINGS, normalizeAISettings, scrubKeys } from '../logic/aiSettings'
import { messageOf } from '../logic/errorText'
import { createSerialQueue } from '../logic/serialQueue'

export interface AISettingsDeps {
  api: Pick<Api, 'GetAISettings' | 'SaveAISettings'>
  showError: (message: string) => void
}

export function createAISettings(deps: AISettingsDeps) {
  const { api } = deps
  // The record last written by the backend: the one AI requests carry.
  const settings = shallowRef<AIProviderSettings>(DEFAULT_AI_SETTINGS)
  // The record with every change asked for, saved or still on its way: the one the dialog shows.
  const draft = shallowRef<AIProviderSettings>(DEFAULT_AI_SETTINGS)
  const queue = createSerialQueue()
  let made = 0
  let applied = 0
  // Settles once every change made so far has been answered.
  let inFlight: Promise<unknown> = Promise.resolve()

  function fail(err: unknown, keys: string[]) {
    deps.showError(scrubKeys(messageOf(err), [...keys, draft.value.key, settings.value.key]))
  }

  async function load() {
    try {
      const raw = await api.GetAISettings()
      // A save made meanwhile knows better than the file read before it.
      if (made > 0) return
      settings.value = draft.value = normalizeAISettings(raw)
      const notice = (raw as { notice?: unknown } | null)?.notice
      if (typeof notice === 'string' && notice.trim()) deps.showError(notice)
    } catch (err) {
      if (made > 0) return
      settings.value = draft.value = DEFAULT_AI_SETTINGS
      if (messageOf(err) !== missingMethodMessage('GetAISettings')) fail(err, [])
    }
  }

  // Saves the current record with the change; settles when this save has been answered.
  function change(patch: Partial<AIProviderSettings>): Promise<void> {
    const done = save(patch)
    inFlight = Promise.all([inFlight, done])
    return done
  }

  async function save(patch: Partial<AIProviderSettings>): Promise<void> {
    const wanted = { ...draft.value, ...patch }
    draft.value = wanted
    const seq = ++made
    try {
      const answer = normalizeAISettings(await queue.run(() => api.SaveAISettings(wanted)))
      if (seq > applied) {
        applied = seq
        settings.value = answer
      }
    } catch (err) {
      fail(err, [wanted.key])
    }
    // The newest save decides what the dialog shows; after a failure that is the previous record.
    if (seq === made) draft.value = settings.value
  }

  return {
    settings: readonly(settings),
    draft: readonly(draft),
    load,
    change,
    settled: async () => {
      await inFlight
    },
  }
}

export type AISettings = ReturnType<typeof createAISettings>
