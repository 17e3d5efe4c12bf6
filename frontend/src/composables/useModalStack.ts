// The open modal dialogs, in the order they opened. While any is open the workbench behind them is
// inert: nothing there takes focus, clicks or typing.
import { computed, ref } from 'vue'

const stack = ref<symbol[]>([])

export function useModalStack() {
  return {
    isModalOpen: computed(() => stack.value.length > 0),
    push(id: symbol) {
      stack.value = [...stack.value.filter((s) => s !== id), id]
    },
    remove(id: symbol) {
      stack.value = stack.value.filter((s) => s !== id)
    },
    isTop: (id: symbol) => stack.value[stack.value.length - 1] === id,
  }
}
