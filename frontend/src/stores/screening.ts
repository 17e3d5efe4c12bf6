// Screening: whether it runs, and the dialog that chooses, rehearses and starts its scenes. Everything
// the page says to the screening methods, and hears of them, goes through here.
import { computed, readonly, ref } from 'vue'
import type { Api } from '../bridge/api'
import type { EventHandlers } from '../bridge/events'
import type { ScreeningState } from '../records/events'
import { rehearseInTurn, type RehearsalRow } from '../logic/screeningRehearsal'
import { initialScreeningSelection, toggleScreeningScene } from '../logic/screeningSelection'

export interface ScreeningDeps {
  api: Pick<Api, 'GetScreeningState' | 'StartScreening' | 'StopScreening' | 'RehearseScreeningScene'>
  scenes: () => readonly string[]
  currentFile: () => string
  // Writes the editor's pending code: the slides run the scripts on disk.
  flush: () => Promise<void>
  showError: (err: unknown) => void
  // The theme's text colour, in which the slide counter is drawn.
  textColor: () => string
}

export function createScreening(deps: ScreeningDeps) {
  const { api } = deps
  const active = ref(false)
  const isDialogOpen = ref(false)
  const selection = ref<string[]>([])
  const starting = ref(false)
  const stopping = ref(false)
  const rehearsing = ref(false)
  const rehearsal = ref<Record<string, RehearsalRow>>({})
  const canStart = computed(() => selection.value.length > 0 && !starting.value && !rehearsing.value)

  function applyState(state: Pick<ScreeningState, 'active'> | null) {
    active.value = state?.active === true
  }

  async function loadState() {
    try {
      applyState(await api.GetScreeningState())
    } catch {
      // the state event brings it later
    }
  }

  async function stop() {
    if (stopping.value) return
    stopping.value = true
    try {
      await api.StopScreening()
      applyState({ active: false })
    } catch (err) {
      deps.showError(err)
    } finally {
      stopping.value = false
    }
  }

  // The top bar's button: stops screening while it runs, else opens the dialog.
  async function toggleScreening() {
    if (active.value) return stop()
    selection.value = initialScreeningSelection([...deps.scenes()], deps.currentFile())
    rehearsal.value = {}
    isDialogOpen.value = true
  }

  function toggleScene(name: string) {
    selection.value = toggleScreeningScene(selection.value, name)
  }

  async function start() {
    if (!canStart.value) return
    starting.value = true
    try {
      await deps.flush()
      const state = await api.StartScreening({
        sceneNames: [...selection.value],
        startIndex: 0,
        poolSize: 3,
        animation: 'crossfade',
        textColor: deps.textColor(),
      })
      applyState(state)
      isDialogOpen.value = false
    } catch (err) {
      deps.showError(err)
    } finally {
      starting.value = false
    }
  }

  // Starts each chosen scene off screen in turn; the rows show how each one came up.
  async function rehearse() {
    if (!canStart.value) return
    rehearsing.value = true
    try {
      await deps.flush()
      await rehearseInTurn([...selection.value], api.RehearseScreeningScene, (scene, row) => {
        rehearsal.value = { ...rehearsal.value, [scene]: row }
      })
    } catch (err) {
      deps.showError(err)
    } finally {
      rehearsing.value = false
    }
  }

  function closeDialog() {
    if (!starting.value && !rehearsing.value) isDialogOpen.value = false
  }

  const handlers: EventHandlers<'screening:state'> = { 'screening:state': applyState }

  return {
    active: readonly(active),
    isDialogOpen: readonly(isDialogOpen),
    selection: readonly(selection),
    starting: readonly(starting),
    rehearsing: readonly(rehearsing),
    rehearsal: readonly(rehearsal),
    canStart,
    handlers,
    loadState,
    toggleScreening,
    toggleScene,
    start,
    rehearse,
    closeDialog,
  }
}

export type Screening = ReturnType<typeof createScreening>
