// The current scene's design cards as the note shows them: sorted by order, then id. The review room
// and the card sessions build on this list.
import { computed, readonly, ref, shallowRef } from 'vue'
import type { Api } from '../bridge/api'
import type { AIProviderSettings, DesignCard } from '../records/records'
import { missingMethodMessage } from '../bridge/calls'
import { messageOf } from '../logic/errorText'
import { createSerialQueue } from '../logic/serialQueue'
import type { DesignSession } from './designSession'

export interface DesignCardsDeps {
  api: Pick<Api, 'ListDesignCards' | 'DeleteDesignCard' | 'UpdateDesignCardPlan'>
  currentFile: () => string
  showError: (message: string) => void
  session: Pick<DesignSession, 'start' | 'isBusy'>
  settings: () => AIProviderSettings
  isGenerating: () => boolean
  // false when no provider can serve the request yet: the provider dialog has opened and keeps retry.
  ensureProvider: (retry: () => void) => boolean
}

export const PLAN_SAVE_DELAY_MS = 420

export type SaveState = 'idle' | 'saving' | 'saved'

interface PlanSave {
  scene: string
  id: string
  plan: string
}

export function readCard(raw: Partial<DesignCard>): DesignCard {
  const id = raw.id ?? ''
  return {
    id,
    createdAt: Number(raw.createdAt) || 0,
    updatedAt: Number(raw.updatedAt) || 0,
    title: raw.title || id,
    order: Number(raw.order) || 0,
    plan: raw.plan ?? '',
    svg: raw.svg ?? '',
  }
}

export function sortCards(cards: DesignCard[]): DesignCard[] {
  return [...cards].sort((a, b) => a.order - b.order || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))
}

export function createDesignCards(deps: DesignCardsDeps) {
  const cards = shallowRef<DesignCard[]>([])
  // The card whose review room was asked for; the room itself shows it.
  const reviewCardId = ref('')
  let serial = 0
  const saveState = ref<SaveState>('idle')
  // The card whose refinement dialog is open, and the card being refined by a session.
  const optimizeCardId = ref('')
  const optimizingCardId = ref('')
  const isOptimizePending = ref(false)
  const saves = createSerialQueue()
  let timer: ReturnType<typeof setTimeout> | undefined
  let waiting: PlanSave | null = null

  async function load(scene: string) {
    const mine = ++serial
    saveState.value = 'idle'
    if (!scene) {
      cards.value = []
      return
    }
    try {
      const list = await deps.api.ListDesignCards(scene)
      if (mine === serial) cards.value = sortCards((list ?? []).map(readCard))
    } catch (err) {
      if (mine !== serial) return
      cards.value = []
      // An older backend without cards simply has none.
      if (messageOf(err) !== missingMethodMessage('ListDesignCards')) deps.showError(messageOf(err))
    }
  }

  function put(card: Partial<DesignCard>) {
    const c = readCard(card)
    cards.value = sortCards([...cards.value.filter((x) => x.id !== c.id), c])
  }

  async function remove(id: string): Promise<boolean> {
    const scene = deps.currentFile()
    if (!scene || !id) return false
    try {
      await deps.api.DeleteDesignCard(scene, id)
      cards.value = cards.value.filter((c) => c.id !== id)
      if (reviewCardId.value === id) reviewCardId.value = ''
      return true
    } catch (err) {
      deps.showError(messageOf(err))
      return false
    }
  }

  function editPlan(id: string, plan: string) {
    const scene = deps.currentFile()
    const card = cards.value.find((c) => c.id === id)
    if (!scene || !card || card.plan === plan || optimizingCardId.value === id) return
    cards.value = cards.value.map((c) => (c.id === id ? { ...c, plan } : c))
    saveState.value = 'saving'
    waiting = { scene, id, plan }
    clearTimeout(timer)
    timer = setTimeout(() => void sendWaiting(), PLAN_SAVE_DELAY_MS)
  }

  function sendWaiting(): Promise<void> {
    clearTimeout(timer)
    const save = waiting
    waiting = null
    if (!save) return Promise.resolve()
    return saves.run(async () => {
      try {
        const card = await deps.api.UpdateDesignCardPlan(save.scene, save.id, save.plan)
        if (save.scene !== deps.currentFile()) return
        // A newer edit waiting to be sent keeps its text in the card.
        if (card && (!waiting || waiting.id !== save.id)) put(card)
        if (!waiting) saveState.value = 'saved'
      } catch (err) {
        if (save.scene === deps.currentFile()) saveState.value = 'idle'
        deps.showError(messageOf(err))
      }
    })
  }

  // Sends a waiting plan at once and waits until no save is pending.
  async function flushPlan(): Promise<void> {
    while (waiting || saves.busy) {
      if (waiting) await sendWaiting()
      else await saves.run(async () => {})
    }
  }

  function openOptimize(id: string) {
    if (!id || deps.isGenerating() || deps.session.isBusy()) return
    optimizeCardId.value = id
  }

  function closeOptimize() {
    if (deps.isGenerating() || isOptimizePending.value) return
    optimizeCardId.value = ''
  }

  // "AI优化设计卡片": the plan is saved first and stays read-only while the session refines the card.
  async function optimize(raw: string) {
    const instruction = raw.trim()
    const id = optimizeCardId.value
    const scene = deps.currentFile()
    if (!instruction || !id || !scene || isOptimizePending.value || deps.isGenerating() || deps.session.isBusy()) return
    if (!deps.ensureProvider(() => void optimize(instruction))) return
    isOptimizePending.value = true
    optimizingCardId.value = id
    try {
      await flushPlan()
      const end = await deps.session.start({
        kind: 'optimize',
        sceneName: scene,
        cardId: id,
        instruction,
        settings: deps.settings(),
        selection: { items: [] },
      })
      if (end.type === 'ok') {
        if (end.event.card && scene === deps.currentFile()) put(end.event.card)
        optimizeCardId.value = ''
      } else if (end.type === 'failed') {
        deps.showError(end.event.errorText ?? '')
      }
    } catch (err) {
      deps.showError(messageOf(err))
    } finally {
      isOptimizePending.value = false
      optimizingCardId.value = ''
    }
  }

  return {
    saveState: readonly(saveState),
    optimizeCardId: readonly(optimizeCardId),
    optimizingCardId: readonly(optimizingCardId),
    isOptimizePending: readonly(isOptimizePending),
    editPlan,
    flushPlan,
    openOptimize,
    closeOptimize,
    optimize,
    cards: readonly(cards),
    reviewCardId: readonly(reviewCardId),
    reviewCard: computed(() => cards.value.find((c) => c.id === reviewCardId.value) ?? null),
    load,
    put,
    remove,
    openReview: (id: string) => {
      if (cards.value.some((c) => c.id === id)) reviewCardId.value = id
    },
    closeReview: () => (reviewCardId.value = ''),
  }
}

export type DesignCards = ReturnType<typeof createDesignCards>
