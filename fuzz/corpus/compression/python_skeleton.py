# c
class A:
    def f(self):
        return 1

def g():
    pass
