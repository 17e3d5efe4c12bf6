// The current scene's design cards as the note shows them: sorted by order, then id. The review room
// and the card sessions build on this list.
import { computed, readonly, ref, shallowRef } from 'vue'
import type { Api } from '../bridge/api'
import type { DesignCard } from '../bridge/records'
import { missingMethodMessage } from '../bridge/calls'
import { messageOf } from '../logic/errorText'

export interface DesignCardsDeps {
  api: Pick<Api, 'ListDesignCards' | 'DeleteDesignCard'>
  currentFile: () => string
  showError: (message: string) => void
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

  async function load(scene: string) {
    const mine = ++serial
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

  return {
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

export type DesignCardsStore = ReturnType<typeof createDesignCards>
