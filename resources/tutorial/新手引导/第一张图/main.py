import matplotlib.pyplot as plt

plt.rcParams.update({
    "font.family": "SimHei",
    "mathtext.fontset": "cm",
    "axes.unicode_minus": False,
    "font.size": 10
})

if __name__ == "__main__":
    plt.figure(dpi=120)
    plt.title("第一张图.py")
    plt.show()
