// Development page that shows the mascot in every theme: `npx vite` then /dev/mascot.html.
import { createApp, defineComponent, h, onMounted, ref } from 'vue'
import MascotCat from '../src/components/Mascot/MascotCat.vue'
import { THEMES, themeProperties } from '../src/logic/themes'
import '../src/styles/base.css'

const Preview = defineComponent(() => {
  const cats = ref<InstanceType<typeof MascotCat>[]>([])
  onMounted(() => {
    const w = window as unknown as { nod: () => void; done: () => void }
    w.nod = () => cats.value.forEach((c) => c.nod())
    w.done = () => cats.value.forEach((c) => c.done())
  })
  return () =>
    h(
      'div',
      { style: 'display:flex;gap:0' },
      THEMES.map((t) =>
        h('div', { style: { ...themeProperties(t), background: 'var(--surface)', padding: '20px', color: 'var(--text)' } }, [
          h(MascotCat, { active: true, ref: (el) => el && cats.value.push(el as InstanceType<typeof MascotCat>) }),
          h('div', { style: 'text-align:center;font-size:12px' }, t.label),
        ]),
      ),
    )
})

createApp(Preview).mount('#app')
