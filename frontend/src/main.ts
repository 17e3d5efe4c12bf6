import { createApp } from 'vue'
import App from './App.vue'
import { applyStoredTheme } from './composables/useTheme'
import { installZoomKeys } from './composables/zoomKeys'
import './styles/base.css'

installZoomKeys()
applyStoredTheme()
createApp(App).mount('#app')
