// The page's start-up sequence and its page-wide event subscriptions.
import { nextTick } from 'vue'
import { api as boundApi, type Api } from '../bridge/api'
import { eventsReady as bridgeEventsReady, onEvents as bridgeOnEvents } from '../bridge/events'
import { notReadyStatus } from '../logic/environmentStatus'
import { messageOf } from '../logic/errorText'
import {
  useErrorDialog,
  useRun,
  useRuntime,
  useScenePackages,
  useScreening,
  useWorkbench,
  useWorkspacePackages,
} from '../stores/instances'
import { createOpenRequests } from './useOpenRequests'
import type { ErrorDialog } from '../stores/errorDialog'
import type { Run } from '../stores/run'
import type { Runtime } from '../stores/runtime'
import type { Screening } from '../stores/screening'
import type { Workbench } from '../stores/workbench'

export interface AppControllerDeps {
  api: Pick<Api, 'GetEnvironmentStatus' | 'InitializeApp'>
  onEvents: typeof bridgeOnEvents
  eventsReady: () => Promise<void>
  runtime: Pick<Runtime, 'applyStatus' | 'applyProgress' | 'finishInit' | 'failInit'>
  run: Pick<Run, 'handlers'>
  workbench: Pick<Workbench, 'applySnapshot' | 'restoreSelection' | 'startTimers' | 'stopTimers'>
  errors: Pick<ErrorDialog, 'open'>
  screening: Pick<Screening, 'handlers'>
  // Files to open: asked for once start-up has settled and whenever more arrive.
  openRequests?: { drain: () => Promise<void> }
}

// Starts the page; returns the function that stops it. The background save and list sync start
// only once start-up has settled, so that they never race the first workbench or the restored
// selection.
export function createAppController(deps: AppControllerDeps): () => void {
  const { api, runtime, workbench, errors } = deps
  let stopped = false
  let started = false

  const unsubscribe = deps.onEvents({
    'env:status': (p) => runtime.applyStatus(p),
    'env:progress': (p) => runtime.applyProgress(p),
    'app:error': (p) => {
      const message = p.message || '未知错误'
      runtime.applyStatus(notReadyStatus('app_error', message))
      errors.open(message)
    },
    ...deps.run.handlers,
    ...deps.screening.handlers,
    'app:open-files': () => {
      if (started) void deps.openRequests?.drain()
    },
  })

  api.GetEnvironmentStatus().then(
    (status) => runtime.applyStatus(status),
    (err) => runtime.applyStatus(notReadyStatus('load_failed', messageOf(err))),
  )

  async function startUp() {
    await deps.eventsReady()
    performance.mark('glyphwick:initialize-called')
    let init
    try {
      init = await api.InitializeApp()
    } catch (err) {
      const message = messageOf(err)
      errors.open(message)
      runtime.failInit(message)
      return
    }
    runtime.applyStatus(init?.environment)
    workbench.applySnapshot(init?.workspace)
    // Lets a benchmark read when the first workbench was drawn.
    nextTick(() => performance.mark('glyphwick:workbench-rendered'))
    await workbench.restoreSelection()
    runtime.finishInit('Runtime ready')
  }

  startUp().finally(() => {
    if (stopped) return
    workbench.startTimers()
    started = true
    void deps.openRequests?.drain()
  })

  return () => {
    stopped = true
    workbench.stopTimers()
    unsubscribe()
  }
}

export function startAppController(): () => void {
  return createAppController({
    api: boundApi,
    onEvents: bridgeOnEvents,
    eventsReady: bridgeEventsReady,
    runtime: useRuntime(),
    run: useRun(),
    workbench: useWorkbench(),
    errors: useErrorDialog(),
    screening: useScreening(),
    openRequests: createOpenRequests({
      api: boundApi,
      scenes: useScenePackages(),
      workspaces: useWorkspacePackages(),
      showError: (err) => useErrorDialog().show(err),
    }),
  })
}
