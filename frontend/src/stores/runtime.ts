// Runtime state shown by the loading screen and the settings dialog, and the rebuild operation.
import { readonly, ref } from 'vue'
import { api } from '../bridge/api'
import type { EnvironmentStatus, InitProgress } from '../bridge/records'
import { messageOf } from '../logic/errorText'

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

export interface RuntimeDeps {
  isRunning: () => boolean
  showError: (message: string) => void
}

export function createRuntimeStore(deps: RuntimeDeps) {
  const environmentStatus = ref<EnvironmentStatus>(notReadyStatus('unknown', 'Not Ready'))
  const isInitializing = ref(true)
  const isRebuildingRuntime = ref(false)
  const initProgressPercent = ref(0)
  const initProgressMessage = ref('Preparing runtime')

  function applyStatus(raw: unknown) {
    environmentStatus.value = readEnvironmentStatus(raw)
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
      const status = await api.RebuildRuntime()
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
  }
}
