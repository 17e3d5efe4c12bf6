// The provider dialog's helpers beside the settings: the presets, the local servers that run now, the
// connection test, and the first use: an AI action started before any provider can serve it opens the
// dialog with one sentence of why, and can be started again from there once the test has passed.
// Nothing here logs a record or a result: they may hold the API key.
import { computed, readonly, ref, shallowRef } from 'vue'
import type { Api } from '../bridge/api'
import type { AIProviderSettings } from '../records/records'
import {
  UNKNOWN_PRESETS,
  normalizeConnectionResult,
  normalizeLocalServers,
  normalizePresets,
  providerProblem,
  sameSettings,
  type AIConnectionResult,
  type AIPresetList,
} from '../logic/aiProviders'
import { messageOf } from '../logic/errorText'
import { scrubKeys } from '../logic/aiSettings'

export interface AIProvidersDeps {
  api: Pick<Api, 'GetAIProviderPresets' | 'TestAIConnection' | 'DetectLocalAIServers'>
  // The saved settings, which AI requests carry, and the ones the dialog shows.
  settings: () => AIProviderSettings
  draft: () => AIProviderSettings
  // Settles once every save made so far has been answered.
  settled: () => Promise<void>
  openDialog: () => void
  closeDialog: () => void
}

export function createAIProviders(deps: AIProvidersDeps) {
  const list = shallowRef<AIPresetList>(UNKNOWN_PRESETS)
  const running = shallowRef<string[]>([])
  const isTesting = ref(false)
  // The last answer, with the settings it was for.
  const tested = shallowRef<{ settings: AIProviderSettings; result: AIConnectionResult } | null>(null)
  // Why the dialog was opened for an AI action, and that action.
  const reason = ref('')
  const pending = shallowRef<(() => void) | null>(null)
  let testSerial = 0

  async function load() {
    try {
      list.value = normalizePresets(await deps.api.GetAIProviderPresets())
    } catch {
      // An older backend: no presets, and the free mode judged by the backend itself.
      list.value = UNKNOWN_PRESETS
    }
  }

  async function detect() {
    try {
      running.value = normalizeLocalServers(await deps.api.DetectLocalAIServers()).map((s) => s.url)
    } catch {
      running.value = []
    }
  }

  // Tests the settings the dialog shows, once every save of them has been answered.
  async function test() {
    const mine = ++testSerial
    isTesting.value = true
    try {
      await deps.settled()
      const settings = { ...deps.draft() }
      let result: AIConnectionResult
      try {
        result = normalizeConnectionResult(await deps.api.TestAIConnection(settings), [settings.key])
      } catch (err) {
        result = { ok: false, message: scrubKeys(messageOf(err), [settings.key]), models: [] }
      }
      if (mine === testSerial) tested.value = { settings, result }
    } finally {
      if (mine === testSerial) isTesting.value = false
    }
  }

  // The answer for the settings the dialog shows now; an answer for other settings says nothing.
  const result = computed(() => {
    const t = tested.value
    return t && sameSettings(t.settings, deps.draft()) ? t.result : null
  })

  // true when the saved settings can serve an AI request; otherwise the dialog opens with why, and the
  // action waits there.
  function ensure(retry: () => void): boolean {
    const problem = providerProblem(deps.settings(), list.value.freeAvailable)
    if (!problem) return true
    reason.value = problem
    pending.value = retry
    deps.openDialog()
    return false
  }

  // Starts the waiting action again with the settings that passed the test.
  async function resume() {
    const retry = pending.value
    if (!retry || !result.value?.ok) return
    await deps.settled()
    reason.value = ''
    pending.value = null
    deps.closeDialog()
    retry()
  }

  // The dialog closed: an action that waited there is given up.
  function dismissed() {
    reason.value = ''
    pending.value = null
  }

  return {
    presets: computed(() => list.value.presets),
    freeAvailable: computed(() => list.value.freeAvailable),
    running: readonly(running),
    isTesting: readonly(isTesting),
    result,
    reason: readonly(reason),
    canResume: computed(() => pending.value !== null && result.value?.ok === true),
    load,
    detect,
    test,
    ensure,
    resume,
    dismissed,
  }
}

export type AIProviders = ReturnType<typeof createAIProviders>
