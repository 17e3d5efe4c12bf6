// Runtime state shown by the loading screen and the settings dialog, and the rebuild operation.
import { readonly, ref } from 'vue'
import type { Api } from '../bridge/api'
import type { EnvironmentStatus, InitProgress } from '../records/records'
import { notReadyStatus, readEnvironmentStatus } from '../logic/environmentStatus'
import { messageOf } from '../logic/errorText'

export interface RuntimeDeps {
  api: Pick<Api, 'RebuildRuntime' | 'GetEnvironmentStatus'>
  isRunning: () => boolean
  showError: (message: string) => void
}

export function createRuntime(deps: RuntimeDeps) {
  const environmentStatus = ref<EnvironmentStatus>(notReadyStatus('unknown', 'Not Ready'))
  const isInitializing = ref(true)
  const isRebuildingRuntime = ref(false)
  const initProgressPercent = ref(0)
  const initProgressMessage = ref('Preparing runtime')

  function applyStatus(raw: unknown) {
    environmentStatus.value = readEnvironmentStatus(raw)
  }

  // Rows that change after start-up (warm starts become ready in the background) are read again when
  // the teacher looks; a failed read keeps what is shown, and says nothing over it.
  async function refresh() {
    if (isInitializing.value || isRebuildingRuntime.value) return
    try {
      applyStatus(await deps.api.GetEnvironmentStatus())
    } catch {
      // The last known status stays on screen.
    }
  }

  function applyProgress(raw: unknown) {
    const p = (raw ?? {}) as Partial<InitProgress>
    if (typeof p.percent === 'number' && Number.isFinite(p.percent)) initProgressPercent.value = p.percent
    if (typeof p.message === 'string' && p.message !== '') initProgressMessage.value = p.message
  }

  function finishInit(message: string) {
    initProgressPercent.value = 100
    initProgressMessage.value = message
    isInitializing.value = false
  }

  function failInit(message: string) {
    initProgressMessage.value = message
    isInitializing.value = false
  }

  async function rebuild() {
    if (isRebuildingRuntime.value || deps.isRunning()) return
    isRebuildingRuntime.value = true
    isInitializing.value = true
    initProgressPercent.value = 0
    initProgressMessage.value = 'Preparing runtime rebuild'
    try {
      const status = await deps.api.RebuildRuntime()
      applyStatus(status)
      const summary = (status as { summary?: unknown } | null)?.summary
      finishInit(typeof summary === 'string' ? summary : 'Runtime rebuilt')
    } catch (err) {
      const message = messageOf(err)
      failInit(message)
      deps.showError(message)
    } finally {
      isRebuildingRuntime.value = false
    }
  }

  return {
    environmentStatus: readonly(environmentStatus),
    isInitializing: readonly(isInitializing),
    isRebuildingRuntime: readonly(isRebuildingRuntime),
    initProgressPercent: readonly(initProgressPercent),
    initProgressMessage: readonly(initProgressMessage),
    applyStatus,
    applyProgress,
    finishInit,
    failInit,
    rebuild,
    refresh,
  }
}

export type Runtime = ReturnType<typeof createRuntime>
